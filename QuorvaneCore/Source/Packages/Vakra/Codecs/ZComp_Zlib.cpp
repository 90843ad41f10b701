// zlib (type 0x02): a zlib-format deflate stream made and read in one call, state in the arena.
#include <zlib.h>

#include <climits>

#include "CompressionArena.h"
#include "ZCompCodecs.h"

namespace System_ZComp::Codecs {

namespace {

voidpf ArenaAllocate(voidpf opaque, uInt items, uInt size) {
  void* p = static_cast<CompressionArena*>(opaque)->Allocate(items, size);
  return p != nullptr ? p : Z_NULL;
}

void ArenaRelease(voidpf opaque, voidpf pointer) { static_cast<CompressionArena*>(opaque)->Release(pointer); }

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
  z_stream stream = ArenaStream();
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream.avail_in = static_cast<uInt>(sourceLength);
  stream.next_out = static_cast<Bytef*>(destination);
  stream.avail_out = static_cast<uInt>(*length);
  const int result = inflate(&stream, Z_FINISH);
  const size_t produced = stream.total_out;
  if (inflateEnd(&stream) != Z_OK || result != Z_STREAM_END) return false;
  *length = produced;
  return true;
}

}  // namespace System_ZComp::Codecs
