// Decodes a whole Ogg Vorbis file held in memory into a RIFF/WAVE image held in memory: 16-bit
// signed little-endian PCM behind a 44-byte header. Every chunk of the file must share one sample
// rate and channel count (1 or 2); a chained file whose links differ is refused.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Buffer.h"

using OggWavBuffer = Quorvane::Util::Buffer<0, unsigned char>;

// Why a decode stopped, with the number the installer's message shows.
struct OggDecodeResult {
  enum Failure {
    kNone,
    kOpen,             // value: the ov_open_callbacks result
    kNoInfo,           // ov_info gave nothing
    kChannels,         // value: the channel count
    kRead,             // value: the ov_read result
    kRateChanged,      // value: the chunk's rate, other: the largest rate
    kChannelsChanged,  // value: the chunk's channel count, other: the largest count
  };
  Failure failure = kNone;
  int32_t value = 0;
  int32_t other = 0;
};

// The shared decoding rules. With checkedReads the memory read callback asserts its bounds. After a
// failure the output holds its old content or a header with part of the samples: do not use it.
OggDecodeResult DecodeOggToWav(const uint8_t* data, uint32_t size, OggWavBuffer& output, bool checkedReads);

// True when the output holds the complete WAV image.
bool ConvertOggToWav(const uint8_t* data, uint32_t size, OggWavBuffer& output);

// The memory callbacks as the decoder calls them; exposed for their bounds rules.
struct OggMemorySource {
  const uint8_t* data;
  uint32_t m_size;
  uint32_t m_cursor;
};
namespace OggMemoryCallbacks {
size_t Read(void* destination, size_t elementSize, size_t elementCount, void* source);
int Seek(void* source, int64_t offset, int whence);
int Close(void* source);
long Tell(void* source);
}  // namespace OggMemoryCallbacks
