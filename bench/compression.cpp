// The compression dispatcher against zlib, bzip2 and liblzma called directly on the same 16 KiB
// sectors; explode against libdynamite, zlib's inflate of the same output and a plain copy of it;
// the name hash and the table cipher against their goals, beside a reference for scale. Prints
// every figure at the end, and counts heap allocations per dispatched sector.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BenchReport.h"
#include "CryptTable.h"
#include "NameHash.h"
#include "TableCipher.h"
#include "ZComp.h"
#include "support/DclImplode.h"
#include "support/TestData.h"

extern "C" {
#include <libdynamite.h>
}

// Every malloc of the process is counted, so the allocation figure does not depend on our own
// bookkeeping.
extern "C" void* __libc_malloc(size_t);
// These glibc entry points let the replacements below reach the real allocator; a plain malloc
// call inside malloc would call itself without end.
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
namespace {
// Constant-initialized, so allocations made before dynamic initialization already find a valid
// counter. Relaxed increments are enough because a bare total is read and no other data is ordered
// by it.
std::atomic<uint64_t> gHeapCalls{0};
}
extern "C" void* malloc(size_t size) {
  gHeapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  gHeapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
// A realloc counts as one call whether or not the block moves, and also when it is given null and
// acts as malloc.
extern "C" void* realloc(void* pointer, size_t size) {
  gHeapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
// Frees are not counted, but the function is replaced with the others so that a pointer returns to
// the same allocator that issued it.
extern "C" void free(void* pointer) { __libc_free(pointer); }

namespace {

using Bytes = std::vector<uint8_t>;
using namespace System_ZComp;

constexpr size_t kSectorSize = 16384;
// One pass over the set handles 32 * 16384 = 524288 bytes. An even count keeps the two kinds of
// content at equal shares.
constexpr size_t kSectorCount = 32;
// Explode's codes are fixed where inflate builds its tables block by block: no slower, within noise.
constexpr double kExplodeVsInflateTarget = 0.9;
constexpr double kForScale = -1;  // a comparison printed without a goal

// Half text, half binary records: the two kinds of content game archives hold.
const std::vector<Bytes>& Sectors() {
  // Built once, on the first call, and unchanged afterwards, so the operations can index it
  // repeatedly without rebuilding the data inside a timed stretch.
  static const std::vector<Bytes> sectors = [] {
    std::vector<Bytes> out;
    for (size_t i = 0; i < kSectorCount; ++i) {
      // Odd indices get text and even ones records; the index is also passed on as the generator's
      // second argument.
      out.push_back(i % 2 ? QuorvaneTest::TextBytes(kSectorSize, i) : QuorvaneTest::StructuredBytes(kSectorSize, i));
    }
    return out;
  }();
  return sectors;
}

// ---- zlib, bzip2 and liblzma called directly, with the dispatcher's parameters ----

bool DirectZlibCompress(const Bytes& in, uint8_t* out, size_t* length) {
  // On entry *length is the room in out; on return it is the number of bytes written, which is a
  // whole stream just when the result is true.
  z_stream s{};
  // Window bits of 14 give a window of 2^14 = 16384 bytes, exactly one sector.
  if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 14, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out;
  s.avail_out = static_cast<uInt>(*length);
  // All the input is offered in one call with Z_FINISH, so a result other than Z_STREAM_END means
  // the stream did not fit in out.
  const int result = deflate(&s, Z_FINISH);
  *length = s.total_out;
  // deflateEnd stands first in the condition so that the state is released even when deflate
  // stopped early.
  return deflateEnd(&s) == Z_OK && result == Z_STREAM_END;
}

bool DirectZlibDecompress(const uint8_t* in, size_t inLength, uint8_t* out, size_t capacity) {
  // Success means the stream reached its end within capacity. The number of bytes produced is not
  // handed back to the caller.
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return false;
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = static_cast<uInt>(inLength);
  s.next_out = out;
  s.avail_out = static_cast<uInt>(capacity);
  const int result = inflate(&s, Z_FINISH);
  return inflateEnd(&s) == Z_OK && result == Z_STREAM_END;
}

bool DirectBzip2Compress(const Bytes& in, uint8_t* out, size_t* length) {
  // bzip2 takes a 32-bit in/out length, hence the local: it goes in as the capacity and comes back
  // as the compressed size.
  unsigned produced = static_cast<unsigned>(*length);
  const int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &produced,
                                               const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                               static_cast<unsigned>(in.size()), 9, 0, 0);
  *length = produced;
  return result == BZ_OK;
}

bool DirectBzip2Decompress(const uint8_t* in, size_t inLength, uint8_t* out, size_t capacity) {
  unsigned produced = static_cast<unsigned>(capacity);
  return BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &produced,
                                    const_cast<char*>(reinterpret_cast<const char*>(in)),
                                    static_cast<unsigned>(inLength), 0, 0) == BZ_OK;
}

lzma_options_lzma LzmaOptions(uint32_t dictionary) {
  lzma_options_lzma options{};
  // The preset fills in the whole structure, so it has to run before the assignments below, which
  // would otherwise be overwritten.
  lzma_lzma_preset(&options, 6);
  options.dict_size = dictionary;
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.mode = LZMA_MODE_NORMAL;
  options.nice_len = 64;
  options.mf = LZMA_MF_BT4;
  return options;
}

bool DirectLzmaCompress(const Bytes& in, uint8_t* out, size_t* length) {
  lzma_options_lzma options = LzmaOptions(32768);
  // A raw stream carries no header, so the decoder must be given the same lc, lp and pb; both
  // directions get them from LzmaOptions. The LZMA_VLI_UNKNOWN entry ends the filter chain.
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  size_t position = 0;
  const bool ok = lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out, &position, *length) == LZMA_OK;
  *length = position;
  return ok;
}

bool DirectLzmaDecompress(const uint8_t* in, size_t inLength, uint8_t* out, size_t capacity) {
  // The encoder's dictionary is 32768 bytes, yet the output capacity is enough here: a match
  // cannot reach back past the start of the output, so no distance exceeds the bytes already
  // decoded.
  lzma_options_lzma options = LzmaOptions(static_cast<uint32_t>(capacity));
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // Without a header the decoder has to be told the uncompressed size. The macro splits it into
  // two 32-bit halves; 16384 gives a low half of 16384 and a high half of 0. The flag above also
  // lets the stream close with an end marker.
  lzma_set_ext_size(options, capacity);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  size_t inPosition = 0;
  size_t outPosition = 0;
  return lzma_raw_buffer_decode(filters, nullptr, in, &inPosition, inLength, out, &outPosition, capacity) ==
         LZMA_OK;
}

struct Codec {
  const char* name;
  uint8_t type;
  // The last argument is the capacity on entry and the compressed size on return; the decompressor
  // below takes its capacity by value.
  bool (*directCompress)(const Bytes&, uint8_t*, size_t*);
  bool (*directDecompress)(const uint8_t*, size_t, uint8_t*, size_t);
  size_t directSkip;  // bytes of our block before the library's own stream
};

// Comparisons() keeps pointers to these entries in its operations, so the table needs static
// lifetime. A skip of 1 passes over the type byte alone; lzma has 14 further bytes ahead of its
// raw stream.
const Codec kCodecs[] = {
    {"zlib", kTypeZlib, DirectZlibCompress, DirectZlibDecompress, 1},
    {"bzip2", kTypeBzip2, DirectBzip2Compress, DirectBzip2Decompress, 1},
    {"lzma", kTypeLzma, DirectLzmaCompress, DirectLzmaDecompress, 15},
};

// Each sector stored through the dispatcher with one method.
std::vector<Bytes> StoreSectors(uint8_t type) {
  std::vector<Bytes> stored;
  const Method method{type, 0};
  for (const Bytes& sector : Sectors()) {
    // The block gets no more room than the sector itself, so a method has to fit its result within
    // 16384 bytes.
    Bytes block(sector.size());
    size_t length = block.size();
    // The first byte must be the requested type. Otherwise the decompress comparisons would hand
    // the direct decoders a block of some other form, so the run stops here.
    if (!Compress(block.data(), &length, nullptr, sector.data(), sector.size(), 1, &method) || block[0] != type) {
      std::fprintf(stderr, "sector not compressed by type %d\n", type);
      std::abort();
    }
    // Trimmed to the stored length, because the decompress operations pass block.size() as the
    // input length.
    block.resize(length);
    stored.push_back(block);
  }
  return stored;
}

// ---- explode ----

struct DynamiteCookie {
  const Bytes* in;
  // Stays at or below in->size(), which keeps the subtraction in DynamiteRead from wrapping
  // around.
  size_t inOffset;
  uint8_t* out;
  size_t outOffset;
  size_t capacity;
};

size_t DynamiteRead(void* buffer, size_t size, void* c) {
  auto* k = static_cast<DynamiteCookie*>(c);
  // Near the end of the input this gives a short count, and then 0 once everything has been handed
  // out.
  const size_t n = std::min(size, k->in->size() - k->inOffset);
  std::memcpy(buffer, k->in->data() + k->inOffset, n);
  k->inOffset += n;
  return n;
}

size_t DynamiteWrite(void* buffer, size_t size, void* c) {
  auto* k = static_cast<DynamiteCookie*>(c);
  // A chunk is taken whole or refused. With 16000 of 16384 bytes written, 384 remain, so a chunk
  // of 400 returns 0. Comparing against the remaining room also avoids an overflow in outOffset +
  // size.
  if (size > k->capacity - k->outOffset) return 0;
  std::memcpy(k->out + k->outOffset, buffer, size);
  k->outOffset += size;
  return size;
}

// ---- the comparisons: one operation on sector i for each side ----

using SectorOperation = std::function<bool(size_t)>;

// Both operations take a sector index and return whether the work succeeded. BM_Sectors acts on
// that result, while the summary's timing loops ignore it.
struct Comparison {
  std::string name;
  const char* oursLabel;
  const char* referenceLabel;
  // The least acceptable ratio of our rate to the reference's: 0.9 lets us run at nine tenths of
  // its speed. kForScale turns the check off.
  double target;
  SectorOperation ours;
  SectorOperation reference;
};

const std::vector<Comparison>& Comparisons() {
  // The list is complete before it is returned and stays unchanged, so main can register the
  // addresses of its operations. The first call also prepares all compressed input, outside any
  // timing.
  static const std::vector<Comparison> comparisons = [] {
    std::vector<Comparison> list;
    // Every operation writes to this one buffer, so both sides of a comparison touch the same
    // output memory. It also means that operations must not run at the same time.
    auto out = std::make_shared<Bytes>(kSectorSize);
    for (const Codec& codec : kCodecs) {
      const Codec* c = &codec;
      // Shared by both decompress operations, so the dispatcher and the library decode the same
      // compressed bytes.
      auto stored = std::make_shared<std::vector<Bytes>>(StoreSectors(codec.type));
      list.push_back({std::string(codec.name) + " compress", "dispatcher", "direct", 0.9,
                      [c, out](size_t i) {
                        const Method method{c->type, 0};
                        size_t length = out->size();
                        const Bytes& sector = Sectors()[i];
                        return Compress(out->data(), &length, nullptr, sector.data(), sector.size(), 1, &method);
                      },
                      [c, out](size_t i) {
                        size_t length = out->size() - 2;  // the dispatcher's capacity after the type byte
                        return c->directCompress(Sectors()[i], out->data(), &length);
                      }});
      list.push_back({std::string(codec.name) + " decompress", "dispatcher", "direct", 0.9,
                      [out, stored](size_t i) {
                        size_t length = out->size();
                        const Bytes& block = (*stored)[i];
                        return Decompress(out->data(), &length, block.data(), block.size()) && length == kSectorSize;
                      },
                      [c, out, stored](size_t i) {
                        const Bytes& block = (*stored)[i];
                        return c->directDecompress(block.data() + c->directSkip, block.size() - c->directSkip,
                                                   out->data(), out->size());
                      }});
    }
    // Plain literals: the independent decoder knows no other kind.
    auto imploded = std::make_shared<std::vector<Bytes>>();
    for (const Bytes& sector : Sectors()) imploded->push_back(QuorvaneTest::DclImplode(sector.data(), sector.size(), {0, 6, true}));
    // One operation serves three comparisons: libdynamite, inflate and the plain copy are each set
    // against the same explode work.
    const SectorOperation explode = [out, imploded](size_t i) {
      size_t length = out->size();
      const Bytes& stream = (*imploded)[i];
      return DecompressImploded(out->data(), &length, stream.data(), stream.size()) && length == kSectorSize;
    };
    list.push_back({"explode", "ours", "libdynamite", 0.7, explode, [out, imploded](size_t i) {
                      // A fresh cookie for each call starts both offsets at 0; the final outOffset
                      // then shows whether a full sector came out.
                      DynamiteCookie cookie{&(*imploded)[i], 0, out->data(), 0, out->size()};
                      return dynamite_explode(DynamiteRead, DynamiteWrite, &cookie) == DYNAMITE_SUCCESS &&
                             cookie.outOffset == kSectorSize;
                    }});
    // The same output through zlib's inflate (the sectors deflated at its default level), the
    // nearest common decoder of the same family.
    auto deflated = std::make_shared<std::vector<Bytes>>();
    for (const Bytes& sector : Sectors()) {
      // compressBound covers the worst case for this input size, so compress2 cannot run out of
      // room. The vector is cut to the real length afterwards.
      Bytes packed(compressBound(kSectorSize));
      uLongf length = packed.size();
      compress2(packed.data(), &length, sector.data(), sector.size(), Z_DEFAULT_COMPRESSION);
      packed.resize(length);
      deflated->push_back(packed);
    }
    list.push_back({"explode", "ours", "zlib inflate", kExplodeVsInflateTarget, explode, [out, deflated](size_t i) {
                      uLongf length = out->size();
                      const Bytes& packed = (*deflated)[i];
                      return uncompress(out->data(), &length, packed.data(), packed.size()) == Z_OK &&
                             length == kSectorSize;
                    }});
    // And a plain copy of the output's bytes: the ceiling no decoder reaches.
    list.push_back({"explode", "ours", "memcpy", kForScale, explode, [out](size_t i) {
                      std::memcpy(out->data(), Sectors()[i].data(), kSectorSize);
                      // Nothing reads the copied bytes, so without this barrier the compiler could
                      // drop the memcpy.
                      benchmark::ClobberMemory();
                      return true;
                    }});
    return list;
  }();
  return comparisons;
}

void BM_Sectors(benchmark::State& state, const SectorOperation* operation) {
  size_t i = 0;
  for (auto _ : state) {
    // One iteration handles one sector, cycling 0 to 31 and back to 0, so text and records
    // alternate in the measurement.
    if (!(*operation)(i++ % kSectorCount)) state.SkipWithError("failed");
  }
  // Counts uncompressed bytes in both directions, which keeps compress and decompress rates on one
  // scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSectorSize));
}

// ---- name hash and cipher ----

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    const char* folders[] = {"Data\\Sound\\Ambience\\", "Textures\\Terrain\\", "Models\\Creatures\\Wolf\\",
                             "Art\\Icons\\", "Maps\\North\\"};
    std::vector<std::string> out;
    for (int i = 0; i < 4000; ++i) {
      // Multiplying by 7919, which shares no factor with 100000, scatters the numbers without
      // repeats. For i = 13 the product 102947 leaves 2947, giving "Art\Icons\item_2947.tex". The
      // largest product, 3999 * 7919, still fits an int.
      out.push_back(std::string(folders[i % 5]) + "item_" + std::to_string(i * 7919 % 100000) + (i % 3 ? ".tex" : ".wav"));
    }
    return out;
  }();
  return names;
}

// Counts characters without the terminating zeros. It walks the whole list, so callers use it
// outside the timed loops.
size_t NameBytes() {
  size_t total = 0;
  for (const auto& name : Names()) total += name.size();
  return total;
}

void BM_HashString(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const auto& name : Names()) sum += Quorvane::Vakra::HashString(name.c_str(), Quorvane::Vakra::kHashTypeIndex);
    // The sum may wrap, which does no harm: it exists so that the hash calls have a result the
    // compiler must keep.
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * NameBytes()));
}

void BM_HashNamePair(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& name : Names()) sum += Quorvane::Vakra::HashNamePair(name.c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * NameBytes()));
}

void BM_DecipherWords(benchmark::State& state) {
  Bytes block = QuorvaneTest::RandomBytes(static_cast<size_t>(state.range(0)), 99);
  for (auto _ : state) {
    // Works in place, so each iteration deciphers the previous one's output. The contents lose any
    // meaning, but the amount of work is set by the size.
    Quorvane::Vakra::DecipherWords(block.data(), block.size(), Quorvane::Vakra::kHashTableKey);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

// ---- the summary ----

// Other work on the machine slows some stretches of a run. The summary therefore alternates the
// two sides of each comparison round by round and keeps each side's best round.
class PairedTimer {
 public:
  template <typename A, typename B>
  static std::pair<double, double> BestSeconds(A&& a, B&& b, int rounds = 15) {
    // The repeat count comes from the first operation and is used for both, so a much slower
    // second one makes its rounds longer than the first's. The results are seconds per single
    // call.
    const int repeats = Repeats(a);
    double bestA = 1e30;
    double bestB = 1e30;
    for (int r = 0; r < rounds; ++r) {
      bestA = std::min(bestA, Time(a, repeats) / repeats);
      bestB = std::min(bestB, Time(b, repeats) / repeats);
    }
    return {bestA, bestB};
  }

 private:
  template <typename F>
  static double Time(F& f, int repeats) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Enough repeats for a round of about 30 ms.
  template <typename F>
  static int Repeats(F& f) {
    const double once = Time(f, 1);
    // A trial of 4 ms gives 0.03 / 0.004 = 7.5, cut to 7, plus 1: 8 repeats, or 32 ms. The floor
    // of 1e-7 avoids division by zero and holds the count near 300,000.
    return once >= 0.03 ? 1 : static_cast<int>(0.03 / std::max(once, 1e-7)) + 1;
  }
};

double MBps(size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

void PrintSummary() {
  namespace B = QuorvaneBench;
  // This text repeats the default round count of BestSeconds; change the two together.
  const std::string rounds = "best of 15 alternating rounds";
  std::printf("\n16 KiB sectors, half text and half binary records:\n");
  for (const Comparison& comparison : Comparisons()) {
    // Turns a one-sector operation into a pass over all 32. The inner lambda holds a reference,
    // which stays valid because the operation lives in the static list.
    auto everySector = [](const SectorOperation& operation) {
      return [&operation] {
        for (size_t i = 0; i < kSectorCount; ++i) operation(i);
      };
    };
    const auto seconds = PairedTimer::BestSeconds(everySector(comparison.ours), everySector(comparison.reference));
    const double ours = MBps(kSectorCount * kSectorSize, seconds.first);
    const double reference = MBps(kSectorCount * kSectorSize, seconds.second);
    B::Report(comparison.name + " of 16 KiB sectors" +
                  (std::strcmp(comparison.oursLabel, "ours") == 0 ? "" : std::string(", ") + comparison.oursLabel),
              {ours, "MB/s", "ours"},
              {reference, "MB/s", std::string(comparison.referenceLabel) + " on the same sectors"},
              B::Way::kOursOverReference,
              comparison.target == kForScale ? B::ForScale() : B::RatioAtLeast(comparison.target), rounds);
  }

  uint64_t sink = 0;
  // These two differ in work per name: one hash against both. The second is there for context,
  // since the goal is the absolute 500 MB/s.
  auto hash = [&] {
    for (const auto& name : Names()) sink += Quorvane::Vakra::HashString(name.c_str(), Quorvane::Vakra::kHashTypeIndex);
  };
  auto pair = [&] {
    for (const auto& name : Names()) sink += Quorvane::Vakra::HashNamePair(name.c_str());
  };
  const auto hashSeconds = PairedTimer::BestSeconds(hash, pair);
  const double hashRate = MBps(NameBytes(), hashSeconds.first);
  B::Report("HashString over names of " + B::Number(static_cast<double>(NameBytes()) / Names().size()) + " bytes",
            {hashRate, "MB/s", "ours"},
            {MBps(NameBytes(), hashSeconds.second), "MB/s", "HashNamePair, both name hashes in one pass"},
            B::Way::kOursOverReference, B::OursAtLeast(500), rounds);

  Bytes small = QuorvaneTest::RandomBytes(4096, 98);
  Bytes large = QuorvaneTest::RandomBytes(65536, 99);
  auto decipherSmall = [&] {
    // Sixteen passes over one 4 KiB block come to 65536 bytes, the size of the large block and of
    // the copy, so one byte count serves all the rates below.
    for (int i = 0; i < 16; ++i) Quorvane::Vakra::DecipherWords(small.data(), small.size(), 0x1234);
  };
  auto decipherLarge = [&] { Quorvane::Vakra::DecipherWords(large.data(), large.size(), 0x1234); };
  Bytes copy(large.size());
  auto copyLarge = [&] {
    std::memcpy(copy.data(), large.data(), large.size());
    benchmark::ClobberMemory();
  };
  // The two lambdas have different types; wrapping each in std::function lets them share one list.
  for (auto [label, decipher] : {std::pair{"16 blocks of 4 KiB", std::function<void()>(decipherSmall)},
                                 std::pair{"one 64 KiB block", std::function<void()>(decipherLarge)}}) {
    const auto seconds = PairedTimer::BestSeconds(decipher, copyLarge);
    B::Report(std::string("DecipherWords, ") + label, {MBps(65536, seconds.first) / 1000, "GB/s", "ours"},
              {MBps(65536, seconds.second) / 1000, "GB/s", "memcpy of the same 64 KiB"}, B::Way::kOursOverReference,
              B::OursAtLeast(1), rounds);
  }
  // Makes the hash totals count as used, so the loops that feed them cannot be removed.
  benchmark::DoNotOptimize(sink);
}

// Heap calls per sector for compress + decompress, after a warm-up pass.
template <typename F>
double HeapCallsPerSector(F&& roundTrip) {
  auto pass = [&] {
    for (const Bytes& sector : Sectors()) roundTrip(sector);
  };
  // The first pass takes allocations that happen once, such as building Sectors() if it does not
  // exist yet, so they stay out of the count.
  pass();
  // The counter covers the whole process, so allocations by another thread during the second pass
  // would be included. A difference of 64 calls gives 64 / 32 = 2 per sector.
  const uint64_t before = gHeapCalls.load();
  pass();
  return static_cast<double>(gHeapCalls.load() - before) / kSectorCount;
}

void PrintHeapCalls() {
  Bytes stored(kSectorSize);
  Bytes out(kSectorSize);
  // The method list is allocated before HeapCallsPerSector reads the counter, and the buffers
  // above are reused, so neither shows up in the figure.
  auto dispatcher = [&](const std::vector<Method>& methods) {
    return HeapCallsPerSector([&](const Bytes& sector) {
      size_t length = stored.size();
      Compress(stored.data(), &length, nullptr, sector.data(), sector.size(), methods.size(), methods.data());
      size_t raw = out.size();
      Decompress(out.data(), &raw, stored.data(), length);
    });
  };
  for (const Codec& codec : kCodecs) {
    const double direct = HeapCallsPerSector([&](const Bytes& sector) {
      // Leaves the library the same room as the direct compress comparison does, 16382 bytes.
      size_t length = stored.size() - 2;
      codec.directCompress(sector, stored.data(), &length);
      codec.directDecompress(stored.data(), length, out.data(), out.size());
    });
    // The dispatcher adds no allocation of its own to what the library makes.
    QuorvaneBench::Report(std::string("Heap allocations per sector, compress and decompress, ") + codec.name,
                          {dispatcher({{codec.type, 0}}), "allocations", "ours"},
                          {direct, "allocations", "the library called directly"},
                          QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::OursAtMost(direct));
  }
  // A chain of four methods allocates no more than its methods called one by one.
  double each = 0;
  // Sums four separate single-method round trips, the budget that the chained call below has to
  // stay within.
  for (uint8_t type : {kTypeZlib, kTypeBzip2, kTypeLzma, kTypeSparseZlib}) each += dispatcher({{type, 0}});
  QuorvaneBench::Report("Heap allocations per sector, compress and decompress, zlib, bzip2, lzma and sparse+zlib "
                        "chained",
                        {dispatcher({{kTypeZlib, 0}, {kTypeBzip2, 0}, {kTypeLzma, 0}, {kTypeSparseZlib, 0}}),
                         "allocations", "ours"},
                        {each, "allocations", "the four methods dispatched one by one"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::OursAtMost(each));
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> registered;
  for (const Comparison& comparison : Comparisons()) {
    // Three comparisons yield the name "explode/ours"; insert reports true for the first alone, so
    // that operation is registered once while each reference gets its own entry.
    if (registered.insert(comparison.name + "/" + comparison.oursLabel).second) {
      benchmark::RegisterBenchmark((comparison.name + "/" + comparison.oursLabel).c_str(), BM_Sectors, &comparison.ours);
    }
    benchmark::RegisterBenchmark((comparison.name + "/" + comparison.referenceLabel).c_str(), BM_Sectors,
                                 &comparison.reference);
  }
  benchmark::RegisterBenchmark("HashString", BM_HashString);
  benchmark::RegisterBenchmark("HashNamePair", BM_HashNamePair);
  benchmark::RegisterBenchmark("DecipherWords", BM_DecipherWords)->Arg(4096)->Arg(65536);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // The summary and heap count take their own measurements, so a benchmark filter on the command
  // line does not restrict them.
  PrintSummary();
  PrintHeapCalls();
  benchmark::Shutdown();
  return 0;
}
