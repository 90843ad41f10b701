// LZMA (type 0x12) through liblzma's raw LZMA1 coder, whose extended form encodes without an end
// marker and decodes to a known length.
#include <lzma.h>

#include <algorithm>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Memory.h"
#include "CompressionArena.h"
#include "Lzma.h"
#include "ZCompCodecs.h"

#ifndef LZMA_FILTER_LZMA1EXT
#error "liblzma 5.4 or later is needed for raw LZMA1 streams without an end marker"
#endif

namespace System_ZComp {

namespace {

constexpr uint32_t kMaxDictionary = 1u << 26;
constexpr uint8_t kMaxPropertiesByte = 224;  // (4 × 5 + 4) × 9 + 8
constexpr int kLc = 3;
constexpr int kLp = 0;
constexpr int kPb = 2;
constexpr uint32_t kFastBytes = 64;

void* ArenaAllocate(void* context, size_t count, size_t size) {
  return static_cast<CompressionArena*>(context)->Allocate(count, size);
}

void ArenaRelease(void* context, void* pointer) { static_cast<CompressionArena*>(context)->Release(pointer); }

// The allocator liblzma calls; with no hooks given, the calling thread's arena, reset first.
lzma_allocator MakeAllocator(const LzmaHooks* hooks) {
  if (hooks == nullptr) {
    CompressionArena& arena = CompressionArena::ForThisThread();
    arena.Reset();
    return lzma_allocator{ArenaAllocate, ArenaRelease, &arena};
  }
  return lzma_allocator{hooks->allocate, hooks->release, hooks->context};
}

// The smallest power of two above the length (1 for an empty source), at most 2^26.
uint32_t DictionaryFor(uint64_t sourceLength) {
  uint64_t size = 1;
  while (size <= sourceLength && size < kMaxDictionary) size <<= 1;
  return static_cast<uint32_t>(size);
}

void* HeapAllocate(void*, size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  return QV_ALLOC(bytes);
}

void HeapRelease(void*, void* pointer) { QV_FREE(pointer); }

// Sectors are decoded by the thread's own decoder, set up again for each one: liblzma then
// keeps its memory (state and dictionary), which a new decoder would take and fill afresh for
// every few kilobytes of output. Larger blocks take a decoder of their own, so that no thread
// holds on to a large dictionary.
constexpr size_t kKeptDecoderCapacity = 1u << 20;

class ThreadDecoder {
 public:
  ThreadDecoder() { stream_.allocator = &allocator_; }
  ~ThreadDecoder() { lzma_end(&stream_); }
  ThreadDecoder(const ThreadDecoder&) = delete;
  ThreadDecoder& operator=(const ThreadDecoder&) = delete;

  lzma_stream* Stream() { return &stream_; }

 private:
  lzma_allocator allocator_{HeapAllocate, HeapRelease, nullptr};
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

// Runs the coder to the end of the stream. liblzma answers LZMA_BUF_ERROR once two calls in a row
// move neither input nor output: the output is full or the input ended early.
lzma_ret RunToEnd(lzma_stream& stream) {
  lzma_ret result;
  do {
    result = lzma_code(&stream, LZMA_FINISH);
  } while (result == LZMA_OK);
  return result;
}

}  // namespace

int LzmaCompressBlock(const void* source, uint64_t sourceLength, void* destination, uint64_t capacity,
                      uint64_t* written, const LzmaHooks* hooks) {
  if (capacity < kLzmaBlockHeaderSize) return kLzmaCompressDidNotFit;
  const uint32_t dictionary = DictionaryFor(sourceLength);

  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 6)) return kLzmaCompressFailed;
  options.dict_size = std::max<uint32_t>(dictionary, LZMA_DICT_SIZE_MIN);
  options.lc = kLc;
  options.lp = kLp;
  options.pb = kPb;
  options.mode = LZMA_MODE_NORMAL;
  options.nice_len = kFastBytes;
  options.mf = LZMA_MF_BT4;
  options.ext_flags = 0;  // no end marker: the reader knows the length
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  const lzma_allocator allocator = MakeAllocator(hooks);
  lzma_stream stream = LZMA_STREAM_INIT;
  stream.allocator = &allocator;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) {
    lzma_end(&stream);
    return kLzmaCompressFailed;
  }
  auto* out = static_cast<uint8_t*>(destination);
  stream.next_in = static_cast<const uint8_t*>(source);
  stream.avail_in = sourceLength;
  stream.next_out = out + kLzmaBlockHeaderSize;
  stream.avail_out = capacity - kLzmaBlockHeaderSize;
  const lzma_ret result = RunToEnd(stream);
  const uint64_t produced = stream.total_out;
  lzma_end(&stream);
  if (result == LZMA_BUF_ERROR) return kLzmaCompressDidNotFit;
  if (result != LZMA_STREAM_END) return kLzmaCompressFailed;

  out[0] = 0;
  out[1] = static_cast<uint8_t>((kPb * 5 + kLp) * 9 + kLc);
  Quorvane::Bytes::StoreLE32(out + 2, dictionary);
  Quorvane::Bytes::StoreLE64(out + 6, sourceLength);
  *written = kLzmaBlockHeaderSize + produced;
  return kLzmaCompressOk;
}

bool LzmaDecompressBlock(const void* block, size_t blockLength, void* destination, size_t capacity,
                         size_t* produced, const LzmaHooks* hooks) {
  const auto* in = static_cast<const uint8_t*>(block);
  if (blockLength < kLzmaBlockHeaderSize || in[0] != 0 || in[1] > kMaxPropertiesByte) return false;
  // The output buffer bounds every distance, so a dictionary of its size always suffices.
  if (capacity > UINT32_MAX - 15) return false;

  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 6)) return false;
  uint32_t properties = in[1];
  options.lc = properties % 9;
  properties /= 9;
  options.lp = properties % 5;
  options.pb = properties / 5;
  options.dict_size = std::max<uint32_t>(static_cast<uint32_t>(capacity), LZMA_DICT_SIZE_MIN);
  options.preset_dict = nullptr;
  // Blocks from other LZMA writers may end with a marker right after the last byte.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(options, static_cast<uint64_t>(capacity));
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  auto decode = [&](lzma_stream& stream) {
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return false;
    stream.next_in = in + kLzmaBlockHeaderSize;
    stream.avail_in = blockLength - kLzmaBlockHeaderSize;
    stream.next_out = static_cast<uint8_t*>(destination);
    stream.avail_out = capacity;
    if (RunToEnd(stream) != LZMA_STREAM_END) return false;
    *produced = stream.total_out;
    return true;
  };
  if (hooks == nullptr && capacity <= kKeptDecoderCapacity) {
    thread_local ThreadDecoder decoder;
    return decode(*decoder.Stream());
  }
  const lzma_allocator allocator = MakeAllocator(hooks);
  lzma_stream stream = LZMA_STREAM_INIT;
  stream.allocator = &allocator;
  const bool decoded = decode(stream);
  lzma_end(&stream);
  return decoded;
}

namespace Codecs {

bool LzmaCompress(void* destination, size_t* length, const void* source, size_t sourceLength, int) {
  uint64_t written = 0;
  if (LzmaCompressBlock(source, sourceLength, destination, *length, &written, nullptr) != kLzmaCompressOk) {
    return false;
  }
  *length = written;
  return true;
}

bool LzmaDecompress(void* destination, size_t* length, const void* source, size_t sourceLength) {
  size_t produced = 0;
  if (!LzmaDecompressBlock(source, sourceLength, destination, *length, &produced, nullptr)) return false;
  *length = produced;
  return true;
}

}  // namespace Codecs

}  // namespace System_ZComp
