// Decoder of the PKWARE Data Compression Library format ("imploded" data). Input is pulled from
// the input function; output leaves through a 4096-byte window handed to the output function
// each time it fills and once more at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_ZComp {

// Sets *data and returns the number of bytes there; 0 means the input has ended.
using ExplodeInputFunction = size_t (*)(void* context, const uint8_t** data);
// Takes count bytes of output; false refuses them and stops the decoder.
using ExplodeOutputFunction = bool (*)(void* context, const uint8_t* data, size_t count);

enum ExplodeResult : int {
  kExplodeOk = 0,
  kExplodeOutputRefused = 1,
  kExplodeInputEnded = 2,        // the input ended before the end code
  kExplodeBadLiteralMode = -1,   // literal mode byte other than 0 or 1
  kExplodeBadDictionary = -2,    // dictionary byte other than 4, 5 or 6
  kExplodeDistanceTooFar = -3,   // a copy reaching back before the start of the output
};

int Explode(ExplodeInputFunction input, void* inputContext, ExplodeOutputFunction output, void* outputContext);

}  // namespace System_ZComp
