// bzip2 (type 0x10): buffer compression with 900 KB blocks. Its large sort and decode arrays come
// from the arena's kept blocks, so repeated sector calls on a thread reuse them.
#include <bzlib.h>

#include <climits>

#include "CompressionArena.h"
#include "ZCompCodecs.h"

namespace System_ZComp::Codecs {

namespace {

// The unit is 100,000 bytes and 9 is bzip2's maximum; the level argument never changes it.
constexpr int kBlockSize100k = 9;

void* ArenaAllocate(void* opaque, int count, int size) {
  // A negative value cast to size_t would become a huge request; null makes bzip2 report a memory
  // error instead.
  if (count < 0 || size < 0) return nullptr;
  return static_cast<CompressionArena*>(opaque)->Allocate(static_cast<size_t>(count), static_cast<size_t>(size));
}

void ArenaRelease(void* opaque, void* pointer) { static_cast<CompressionArena*>(opaque)->Release(pointer); }

// Returned by value before any Init call, which matters: bzip2's state keeps a pointer to its
// stream, so an initialised stream must not be copied.
bz_stream ArenaStream(const void* source, size_t sourceLength, void* destination, size_t capacity) {
  CompressionArena& arena = CompressionArena::ForThisThread();
  arena.Reset();
  bz_stream stream{};
  stream.bzalloc = ArenaAllocate;
  stream.bzfree = ArenaRelease;
  stream.opaque = &arena;
  // bzip2 declares next_in non-const but only reads through it.
  stream.next_in = static_cast<char*>(const_cast<void*>(source));
  stream.avail_in = static_cast<unsigned>(sourceLength);
  stream.next_out = static_cast<char*>(destination);
  stream.avail_out = static_cast<unsigned>(capacity);
  return stream;
}

size_t TotalOut(const bz_stream& stream) {
  // Widening comes before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
  // low 5 give 4294967301.
  return (static_cast<size_t>(stream.total_out_hi32) << 32) | stream.total_out_lo32;
}

}  // namespace

bool Bzip2Compress(void* destination, size_t* length, const void* source, size_t sourceLength, int) {
  // bzip2's counters are 32-bit, so larger sizes would be cut short by the casts in ArenaStream.
  if (sourceLength > UINT_MAX || *length > UINT_MAX) return false;
  bz_stream stream = ArenaStream(source, sourceLength, destination, *length);
  if (BZ2_bzCompressInit(&stream, kBlockSize100k, 0, 0) != BZ_OK) return false;
  int result;
  do {
    // BZ_FINISH_OK means output is still pending. If the buffer is full by then, the result does
    // not fit and the loop ends without BZ_STREAM_END.
    result = BZ2_bzCompress(&stream, BZ_FINISH);
  } while (result == BZ_FINISH_OK && stream.avail_out > 0);
  const size_t produced = TotalOut(stream);
  BZ2_bzCompressEnd(&stream);
  // Checked after the End call so that failures release the codec memory too; *length then keeps
  // the capacity.
  if (result != BZ_STREAM_END) return false;
  *length = produced;
  return true;
}

bool Bzip2Decompress(void* destination, size_t* length, const void* source, size_t sourceLength) {
  if (sourceLength > UINT_MAX || *length > UINT_MAX) return false;
  bz_stream stream = ArenaStream(source, sourceLength, destination, *length);
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
  int result;
  unsigned inputBefore;
  unsigned outputBefore;
  // The library stops when input or output runs out; either way short of the stream end fails.
  do {
    // Remembering both counters lets the loop stop when a call moves neither, instead of spinning.
    inputBefore = stream.avail_in;
    outputBefore = stream.avail_out;
    result = BZ2_bzDecompress(&stream);
  } while (result == BZ_OK && stream.avail_out > 0 && stream.avail_in > 0 &&
           (stream.avail_in != inputBefore || stream.avail_out != outputBefore));
  const size_t produced = TotalOut(stream);
  BZ2_bzDecompressEnd(&stream);
  // bzip2 reports the stream end only after its block and stream checksums match.
  if (result != BZ_STREAM_END) return false;
  *length = produced;
  return true;
}

}  // namespace System_ZComp::Codecs
