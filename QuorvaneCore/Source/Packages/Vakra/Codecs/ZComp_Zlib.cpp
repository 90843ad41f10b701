// zlib (type 0x02): a zlib-format deflate stream made and read in one call. The compressor's
// state lives in the arena; each thread keeps one decompressor, reset for every call.
#include <zlib.h>

#include <climits>

#include "Quorvane/Sys/Memory.h"
#include "CompressionArena.h"
#include "ZCompCodecs.h"

namespace System_ZComp::Codecs {

namespace {

voidpf ArenaAllocate(voidpf opaque, uInt items, uInt size) {
  void* p = static_cast<CompressionArena*>(opaque)->Allocate(items, size);
  return p != nullptr ? p : Z_NULL;
}

void ArenaRelease(voidpf opaque, voidpf pointer) { static_cast<CompressionArena*>(opaque)->Release(pointer); }

voidpf HeapAllocate(voidpf, uInt items, uInt size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(size_t{items}, size_t{size}, &bytes)) return Z_NULL;
  return QV_ALLOC(bytes);
}

void HeapRelease(voidpf, voidpf pointer) { QV_FREE(pointer); }

// Setting a stream up costs about as much as inflating a small sector, and a large file has
// tens of thousands of them: the thread's stream is only reset between calls.
class ThreadInflater {
 public:
  ThreadInflater() = default;
  ~ThreadInflater() {
    if (ready_) inflateEnd(&stream_);
  }
  ThreadInflater(const ThreadInflater&) = delete;
  ThreadInflater& operator=(const ThreadInflater&) = delete;

  // Ready for a new stream; null when zlib cannot set one up.
  z_stream* Start() {
    if (ready_) return inflateReset(&stream_) == Z_OK ? &stream_ : nullptr;
    stream_ = z_stream{};
    stream_.zalloc = HeapAllocate;
    stream_.zfree = HeapRelease;
    ready_ = inflateInit(&stream_) == Z_OK;
    return ready_ ? &stream_ : nullptr;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

z_stream ArenaStream() {
  CompressionArena& arena = CompressionArena::ForThisThread();
  arena.Reset();
  z_stream stream{};
  stream.zalloc = ArenaAllocate;
  stream.zfree = ArenaRelease;
  stream.opaque = &arena;
  return stream;
}

// Small sources get a small window: less state to set up for the same result.
int WindowBitsFor(size_t sourceLength) {
  int bits = 8;
  for (size_t limit = 256; bits < 15 && sourceLength > limit; limit <<= 1) ++bits;
  return bits;
}

int ZlibLevel(int level) {
  if (level == 1) return 9;
  if (level == 2) return 1;
  return Z_DEFAULT_COMPRESSION;
}

}  // namespace

bool ZlibCompress(void* destination, size_t* length, const void* source, size_t sourceLength, int level) {
  if (sourceLength > UINT_MAX || *length > UINT_MAX) return false;
  z_stream stream = ArenaStream();
  if (deflateInit2(&stream, ZlibLevel(level), Z_DEFLATED, WindowBitsFor(sourceLength), 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream.avail_in = static_cast<uInt>(sourceLength);
  stream.next_out = static_cast<Bytef*>(destination);
  stream.avail_out = static_cast<uInt>(*length);
  const int result = deflate(&stream, Z_FINISH);
  const size_t produced = stream.total_out;
  if (deflateEnd(&stream) != Z_OK || result != Z_STREAM_END) return false;
  *length = produced;
  return true;
}

bool ZlibDecompress(void* destination, size_t* length, const void* source, size_t sourceLength) {
  if (sourceLength > UINT_MAX || *length > UINT_MAX) return false;
  thread_local ThreadInflater inflater;
  z_stream* stream = inflater.Start();
  if (stream == nullptr) return false;
  stream->next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream->avail_in = static_cast<uInt>(sourceLength);
  stream->next_out = static_cast<Bytef*>(destination);
  stream->avail_out = static_cast<uInt>(*length);
  if (inflate(stream, Z_FINISH) != Z_STREAM_END) return false;
  *length = stream->total_out;
  return true;
}

}  // namespace System_ZComp::Codecs
