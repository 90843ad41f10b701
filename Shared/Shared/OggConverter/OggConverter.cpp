/*
 * Decodes Ogg Vorbis data with libvorbisfile, which reads the caller's bytes through the four
 * memory callbacks. DecodeOggToWav works in two passes: it first collects each ov_read result with
 * its rate and channel count, then sizes the output once the total is known, writes the header and
 * joins the chunks. Along the way it keeps the largest rate and count, and the second pass refuses
 * a chunk that differs from them. ChunkList and OpenDecoder release what they hold on every
 * return.
 */
#include "Shared/OggConverter/OggConverter.h"

#include <vorbis/vorbisfile.h>

#include <cstring>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/String.h"

namespace {

constexpr uint32_t kHeaderSize = 44;
constexpr int kReadStep = 8192;

// One ov_read result, copied out with the stream's layout at the time it was read.
struct DecodedChunk {
  int32_t rate;
  int32_t channels;
  uint8_t* data;
  int32_t length;
};

// Owns the copied samples. Do not copy a list: both copies would free the same blocks.
class ChunkList {
 public:
  ~ChunkList() {
    for (DecodedChunk& chunk : chunks_) Quorvane::Memory::FreeTagged(chunk.data, 0, __FILE__, __LINE__, "OggChunk");
  }
  void Append(int32_t rate, int32_t channels, const char* bytes, int32_t length) {
    // The caller reuses its buffer for the next read, so the bytes have to be copied.
    auto* copy = static_cast<uint8_t*>(
        Quorvane::Memory::AllocateTagged(static_cast<size_t>(length), 0, __FILE__, __LINE__, "OggChunk"));
    std::memcpy(copy, bytes, static_cast<size_t>(length));
    chunks_.push_back(DecodedChunk{rate, channels, copy, length});
  }
  const Quorvane::STL::Vector<DecodedChunk>& Chunks() const { return chunks_; }

 private:
  Quorvane::STL::Vector<DecodedChunk> chunks_;
};

// Closes the decoder on every path after a successful open.
class OpenDecoder {
 public:
  OggVorbis_File file{};
  bool open = false;
  ~OpenDecoder() {
    if (open) ov_clear(&file);
  }
};

// Writes the lowest byte first on every host: 0x12345678 becomes 78 56 34 12.
void StoreLE32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

void StoreLE16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

// The length at offset 4 leaves out the first 8 bytes of the file, hence 44 - 8 = 36 more than the
// samples: 1000 sample bytes give 1036 there and 1000 at offset 40. At 44100 Hz in stereo the byte
// rate is 176400 and a sample frame takes 4 bytes.
void WriteHeader(uint8_t* out, uint32_t total, uint32_t rate, uint32_t channels) {
  std::memcpy(out, "RIFF", 4);
  StoreLE32(out + 4, total + 36);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  StoreLE32(out + 16, 16);
  StoreLE16(out + 20, 1);
  StoreLE16(out + 22, channels);
  StoreLE32(out + 24, rate);
  StoreLE32(out + 28, rate * channels * 2);
  StoreLE16(out + 32, channels * 2);
  StoreLE16(out + 34, 16);
  std::memcpy(out + 36, "data", 4);
  StoreLE32(out + 40, total);
}

size_t CheckedRead(void* destination, size_t elementSize, size_t elementCount, void* source) {
  const auto* memory = static_cast<const OggMemorySource*>(source);
  // Saved first, because Read moves the cursor and the checks are about where it started.
  const uint32_t cursorBefore = memory->m_cursor;
  const size_t readBytes = OggMemoryCallbacks::Read(destination, elementSize, elementCount, source);
  const auto signedRead = static_cast<int32_t>(readBytes);
  // Just large enough: "readBytes = " is 12 characters, the longest 32-bit number 11, and the
  // terminator 1.
  char detail[24];
  if (signedRead < 0) {
    Quorvane::String::Format(detail, sizeof detail, "readBytes = %d", signedRead);
    Quorvane::Debug::AssertFailed("readBytes >= 0", detail, __FILE__, __LINE__);
  }
  if (!(cursorBefore <= memory->m_size)) {
    Quorvane::String::Format(detail, sizeof detail, "m_cursor = %d", static_cast<int32_t>(cursorBefore));
    Quorvane::Debug::AssertFailed("m_cursor <= m_size", detail, __FILE__, __LINE__);
  }
  if (!(static_cast<uint64_t>(cursorBefore) + readBytes <= memory->m_size)) {
    Quorvane::String::Format(detail, sizeof detail, "m_cursor = %d", static_cast<int32_t>(cursorBefore));
    Quorvane::Debug::AssertFailed("(m_cursor + readBytes) <= m_size", detail, __FILE__, __LINE__);
  }
  return readBytes;
}

ov_callbacks MakeCallbacks(bool checkedReads) {
  ov_callbacks callbacks;
  callbacks.read_func = checkedReads ? CheckedRead : OggMemoryCallbacks::Read;
  callbacks.seek_func = OggMemoryCallbacks::Seek;
  callbacks.close_func = OggMemoryCallbacks::Close;
  callbacks.tell_func = OggMemoryCallbacks::Tell;
  return callbacks;
}

}  // namespace

namespace OggMemoryCallbacks {

size_t Read(void* destination, size_t elementSize, size_t elementCount, void* source) {
  auto* memory = static_cast<OggMemorySource*>(source);
  // The cursor test keeps the subtraction below from wrapping, and the zero test guards the
  // division.
  if (elementSize == 0 || memory->m_cursor > memory->m_size) return 0;
  // The two counts are compared as signed 32-bit numbers; a request that does not fit counts as
  // the bytes that remain.
  const int64_t wanted64 = static_cast<int64_t>(elementSize) * static_cast<int64_t>(elementCount);
  const auto remaining = static_cast<int32_t>(memory->m_size - memory->m_cursor);
  const int32_t wanted = wanted64 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(wanted64);
  const int32_t smaller = wanted < remaining ? wanted : remaining;
  if (smaller <= 0) return 0;
  // Hands out whole elements only: 10 bytes left with elements of 4 give 8. The result counts
  // bytes, which equals the element count for elements of 1.
  const size_t bytes = elementSize * (static_cast<size_t>(smaller) / elementSize);
  std::memcpy(destination, memory->data + memory->m_cursor, bytes);
  memory->m_cursor += static_cast<uint32_t>(bytes);
  return bytes;
}

int Seek(void* source, int64_t offset, int whence) {
  auto* memory = static_cast<OggMemorySource*>(source);
  // Negative offsets work through 32-bit wraparound: with 100 bytes, SEEK_END and -10 gives 90,
  // while -200 gives 4294967196, which is past the end and refused with the cursor unmoved. The
  // end itself is a valid position.
  const auto low = static_cast<uint32_t>(static_cast<uint64_t>(offset));
  uint32_t position = memory->m_cursor;
  if (whence == SEEK_SET) {
    position = low;
  } else if (whence == SEEK_CUR) {
    position = memory->m_cursor + low;
  } else if (whence == SEEK_END) {
    position = memory->m_size + low;
  }
  if (position > memory->m_size) return -1;
  memory->m_cursor = position;
  return 0;
}

// The bytes belong to the caller, so there is nothing to release.
int Close(void*) { return 0; }

long Tell(void* source) { return static_cast<long>(static_cast<OggMemorySource*>(source)->m_cursor); }

}  // namespace OggMemoryCallbacks

OggDecodeResult DecodeOggToWav(const uint8_t* data, uint32_t size, OggWavBuffer& output, bool checkedReads) {
  OggDecodeResult result;
  // Declared before the decoder so that it is destroyed after it; ov_clear still calls back into
  // the source.
  OggMemorySource source{data, size, 0};
  OpenDecoder decoder;
  const int opened = ov_open_callbacks(&source, &decoder.file, nullptr, 0, MakeCallbacks(checkedReads));
  if (opened != 0) {
    result.failure = OggDecodeResult::kOpen;
    result.value = opened;
    return result;
  }
  decoder.open = true;

  ChunkList chunks;
  uint32_t rate = 0;
  uint32_t channels = 0;
  // 64 bits wide, so a sum past the limit below is seen rather than wrapped.
  uint64_t total = 0;
  char step[kReadStep];
  for (;;) {
    const vorbis_info* info = ov_info(&decoder.file, -1);
    if (info == nullptr) {
      result.failure = OggDecodeResult::kNoInfo;
      return result;
    }
    if (info->channels != 1 && info->channels != 2) {
      result.failure = OggDecodeResult::kChannels;
      result.value = info->channels;
      return result;
    }
    // With links at 22050 and 44100 Hz the largest is 44100, and the copy loop then reports the
    // 22050 chunk.
    if (static_cast<uint32_t>(info->rate) > rate) rate = static_cast<uint32_t>(info->rate);
    if (static_cast<uint32_t>(info->channels) > channels) channels = static_cast<uint32_t>(info->channels);
    int bitstream = 0;
    // 0, 2, 1 ask for little-endian, 16-bit, signed samples, as the header promises.
    const long read = ov_read(&decoder.file, step, kReadStep, 0, 2, 1, &bitstream);
    // Any negative result ends the decode, a gap in the data included.
    if (read < 0) {
      result.failure = OggDecodeResult::kRead;
      result.value = static_cast<int32_t>(read);
      return result;
    }
    if (read == 0) break;
    total += static_cast<uint64_t>(read);
    // The image's lengths are 32-bit; a stream that decodes past them cannot be stored.
    if (total > UINT32_MAX - kHeaderSize - 36) {
      result.failure = OggDecodeResult::kRead;
      result.value = OV_EFAULT;
      return result;
    }
    chunks.Append(static_cast<int32_t>(info->rate), info->channels, step, static_cast<int32_t>(read));
  }

  // Earlier returns leave the output untouched. A stream without samples gives a bare 44-byte
  // header and counts as success.
  output.Resize(static_cast<size_t>(total) + kHeaderSize);
  uint8_t* out = output.Data();
  WriteHeader(out, static_cast<uint32_t>(total), rate, channels);
  size_t position = kHeaderSize;
  for (const DecodedChunk& chunk : chunks.Chunks()) {
    if (static_cast<uint32_t>(chunk.rate) != rate) {
      result.failure = OggDecodeResult::kRateChanged;
      result.value = chunk.rate;
      result.other = static_cast<int32_t>(rate);
      return result;
    }
    if (static_cast<uint32_t>(chunk.channels) != channels) {
      result.failure = OggDecodeResult::kChannelsChanged;
      result.value = chunk.channels;
      result.other = static_cast<int32_t>(channels);
      return result;
    }
    std::memcpy(out + position, chunk.data, static_cast<size_t>(chunk.length));
    position += static_cast<size_t>(chunk.length);
  }
  return result;
}

bool ConvertOggToWav(const uint8_t* data, uint32_t size, OggWavBuffer& output) {
  return DecodeOggToWav(data, size, output, true).failure == OggDecodeResult::kNone;
}
