// The "http://" location handler: one byte range of a streamed file from a server. Files with a
// transport are stored on the servers as records of md5size data bytes each followed by the 32
// hexadecimal digits of their MD5, cut into part files "<location>.<n>" of splitsize data bytes.
#pragma once

#include <cstdint>

#include "FetchFromLocation.h"
#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Streaming::Transport {

inline constexpr int32_t kDigestTextSize = 32;

// Failure codes of a call (the error entry's message).
enum FailureCode : int32_t {
  kFailureNone = 0,
  kFailureTransfer = 1,      // "DownloadURL failed with no error"
  kFailureShort = 2,         // "Downloaded smaller than expected"
  kFailureHttp = 3,          // "DownloadURL failed" (or "... - File not found")
  kFailureDigest = 4,        // "MD5 check failed"
  kFailureCopied = 5,        // "Copied smaller than expected"
  kFailureOversized = 6,     // "Downloaded more than expected"
  kFailureTransport = 7,     // "Transport sizes do not fit records"
};

struct TransferPart {
  STL::String url;
  int64_t first = 0;  // transport offsets within the part
  int64_t last = 0;
  int32_t expected = 0;  // data bytes the part gives
};

// Synchronous, on the calling thread; pushes one error entry (facility 21) on failure.
bool DownloadURL(const Storage::FetchRequest& request, void* destination, uint64_t fileSize, int64_t offset,
                 uint32_t count);

// The parts of the transport range first..last (digests included), h being the offset of the
// first wanted byte in the first record's data. False when the sizes cannot be split.
bool SplitIntoParts(const STL::String& location, int64_t first, int64_t last, int64_t h, int32_t splitSize,
                    int32_t md5Size, uint32_t count, STL::Vector<TransferPart>* parts);
// Checks each record's digest and moves the data together; false on an empty buffer, a record
// without data or a mismatch. length is updated to the data bytes.
bool VerifyAndStrip(char* buffer, size_t* length, int32_t md5Size);

}  // namespace Quorvane::Streaming::Transport
