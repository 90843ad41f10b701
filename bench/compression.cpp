// The compression dispatcher against zlib, bzip2 and liblzma called directly on the same 16 KiB
// sectors; explode against libdynamite; the name hash and the table cipher against their targets.
// Prints every figure and ratio at the end, and counts heap allocations per dispatched sector.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Quorvane/Vakra/CryptTable.h"
#include "Quorvane/Vakra/NameHash.h"
#include "Quorvane/Vakra/TableCipher.h"
#include "Quorvane/Vakra/ZComp.h"
#include "support/DclImplode.h"
#include "support/TestData.h"

extern "C" {
#include <libdynamite.h>
}

// Every malloc of the process is counted, so the allocation figure does not depend on our own
// bookkeeping.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
namespace {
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
extern "C" void* realloc(void* pointer, size_t size) {
  gHeapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
extern "C" void free(void* pointer) { __libc_free(pointer); }

namespace {

using Bytes = std::vector<uint8_t>;
using namespace System_ZComp;

constexpr size_t kSectorSize = 16384;
constexpr size_t kSectorCount = 32;

// Half text, half binary records: the two kinds of content game archives hold.
const std::vector<Bytes>& Sectors() {
  static const std::vector<Bytes> sectors = [] {
    std::vector<Bytes> out;
    for (size_t i = 0; i < kSectorCount; ++i) {
      out.push_back(i % 2 ? QuorvaneTest::TextBytes(kSectorSize, i) : QuorvaneTest::StructuredBytes(kSectorSize, i));
    }
    return out;
  }();
  return sectors;
}

// ---- zlib, bzip2 and liblzma called directly, with the dispatcher's parameters ----

bool DirectZlibCompress(const Bytes& in, uint8_t* out, size_t* length) {
  z_stream s{};
  if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 14, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out;
  s.avail_out = static_cast<uInt>(*length);
  const int result = deflate(&s, Z_FINISH);
  *length = s.total_out;
  return deflateEnd(&s) == Z_OK && result == Z_STREAM_END;
}

bool DirectZlibDecompress(const uint8_t* in, size_t inLength, uint8_t* out, size_t capacity) {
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
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  size_t position = 0;
  const bool ok = lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out, &position, *length) == LZMA_OK;
  *length = position;
  return ok;
}

bool DirectLzmaDecompress(const uint8_t* in, size_t inLength, uint8_t* out, size_t capacity) {
  lzma_options_lzma options = LzmaOptions(static_cast<uint32_t>(capacity));
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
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
  bool (*directCompress)(const Bytes&, uint8_t*, size_t*);
  bool (*directDecompress)(const uint8_t*, size_t, uint8_t*, size_t);
  size_t directSkip;  // bytes of our block before the library's own stream
};

const Codec kCodecs[] = {
    {"zlib", kTypeZlib, DirectZlibCompress, DirectZlibDecompress, 1},
    {"bzip2", kTypeBzip2, DirectBzip2Compress, DirectBzip2Decompress, 1},
    {"lzma", kTypeLzma, DirectLzmaCompress, DirectLzmaDecompress, 15},
};

// Each sector stored through the dispatcher with one method.
const std::vector<Bytes>& StoredSectors(uint8_t type) {
  static std::map<uint8_t, std::vector<Bytes>> cache;
  auto& stored = cache[type];
  if (stored.empty()) {
    const Method method{type, 0};
    for (const Bytes& sector : Sectors()) {
      Bytes block(sector.size());
      size_t length = block.size();
      if (!Compress(block.data(), &length, nullptr, sector.data(), sector.size(), 1, &method) || block[0] != type) {
        std::fprintf(stderr, "sector not compressed by type %d\n", type);
        std::abort();
      }
      block.resize(length);
      stored.push_back(block);
    }
  }
  return stored;
}

void BM_DispatcherCompress(benchmark::State& state, const Codec* codec) {
  const Method method{codec->type, 0};
  Bytes out(kSectorSize);
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& sector = Sectors()[i++ % kSectorCount];
    size_t length = out.size();
    uint8_t flag = 0;
    if (!Compress(out.data(), &length, &flag, sector.data(), sector.size(), 1, &method)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSectorSize));
}

void BM_DirectCompress(benchmark::State& state, const Codec* codec) {
  Bytes out(kSectorSize);
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& sector = Sectors()[i++ % kSectorCount];
    size_t length = out.size() - 2;  // the dispatcher's capacity after the type byte
    if (!codec->directCompress(sector, out.data(), &length)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSectorSize));
}

void BM_DispatcherDecompress(benchmark::State& state, const Codec* codec) {
  const auto& stored = StoredSectors(codec->type);
  Bytes out(kSectorSize);
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& block = stored[i++ % kSectorCount];
    size_t length = out.size();
    if (!Decompress(out.data(), &length, block.data(), block.size())) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSectorSize));
}

void BM_DirectDecompress(benchmark::State& state, const Codec* codec) {
  const auto& stored = StoredSectors(codec->type);
  Bytes out(kSectorSize);
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& block = stored[i++ % kSectorCount];
    if (!codec->directDecompress(block.data() + codec->directSkip, block.size() - codec->directSkip, out.data(),
                                 out.size())) {
      state.SkipWithError("failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSectorSize));
}

// ---- explode ----

// Plain literals: the independent decoder knows no other kind.
const std::vector<Bytes>& ImplodedSectors() {
  static const std::vector<Bytes> streams = [] {
    std::vector<Bytes> out;
    for (const Bytes& sector : Sectors()) out.push_back(QuorvaneTest::DclImplode(sector.data(), sector.size(), {0, 6, true}));
    return out;
  }();
  return streams;
}

void BM_ExplodeOurs(benchmark::State& state) {
  Bytes out(kSectorSize);
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& stream = ImplodedSectors()[i++ % kSectorCount];
    size_t length = out.size();
    if (!DecompressImploded(out.data(), &length, stream.data(), stream.size()) || length != kSectorSize) {
      state.SkipWithError("failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSectorSize));
}

struct DynamiteCookie {
  const Bytes* in;
  size_t inOffset;
  uint8_t* out;
  size_t outOffset;
  size_t capacity;
};

size_t DynamiteRead(void* buffer, size_t size, void* c) {
  auto* k = static_cast<DynamiteCookie*>(c);
  const size_t n = std::min(size, k->in->size() - k->inOffset);
  std::memcpy(buffer, k->in->data() + k->inOffset, n);
  k->inOffset += n;
  return n;
}

size_t DynamiteWrite(void* buffer, size_t size, void* c) {
  auto* k = static_cast<DynamiteCookie*>(c);
  if (size > k->capacity - k->outOffset) return 0;
  std::memcpy(k->out + k->outOffset, buffer, size);
  k->outOffset += size;
  return size;
}

void BM_ExplodeDynamite(benchmark::State& state) {
  Bytes out(kSectorSize);
  size_t i = 0;
  for (auto _ : state) {
    DynamiteCookie cookie{&ImplodedSectors()[i++ % kSectorCount], 0, out.data(), 0, out.size()};
    if (dynamite_explode(DynamiteRead, DynamiteWrite, &cookie) != DYNAMITE_SUCCESS || cookie.outOffset != kSectorSize) {
      state.SkipWithError("failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSectorSize));
}

// ---- name hash and cipher ----

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    const char* folders[] = {"Data\\Sound\\Ambience\\", "Textures\\Terrain\\", "Models\\Creatures\\Wolf\\",
                             "Interface\\Icons\\", "Maps\\North\\"};
    std::vector<std::string> out;
    for (int i = 0; i < 4000; ++i) {
      out.push_back(std::string(folders[i % 5]) + "item_" + std::to_string(i * 7919 % 100000) + (i % 3 ? ".tex" : ".wav"));
    }
    return out;
  }();
  return names;
}

size_t NameBytes() {
  size_t total = 0;
  for (const auto& name : Names()) total += name.size();
  return total;
}

void BM_HashString(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const auto& name : Names()) sum += Quorvane::Vakra::HashString(name.c_str(), Quorvane::Vakra::kHashTypeIndex);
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
  static std::pair<double, double> BestSeconds(A&& a, B&& b, int rounds = 9) {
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
    return once >= 0.03 ? 1 : static_cast<int>(0.03 / std::max(once, 1e-7)) + 1;
  }
};

double MBps(size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

void PrintRatio(const char* what, const char* ours, const char* reference, double target,
                std::pair<double, double> seconds, size_t bytes) {
  const double a = MBps(bytes, seconds.first);
  const double b = MBps(bytes, seconds.second);
  std::printf("%-18s %s %8.1f MB/s  %s %8.1f MB/s  ratio %.2f (target >= %.2f)\n", what, ours, a, reference, b, a / b,
              target);
}

void PrintSummary() {
  std::printf("\n== Summary: best of 9 alternating rounds (16 KiB sectors, half text and half binary records)\n");
  const size_t allSectors = kSectorCount * kSectorSize;
  for (const Codec& codec : kCodecs) {
    const Method method{codec.type, 0};
    Bytes out(kSectorSize);
    auto dispatcherCompress = [&] {
      for (const Bytes& sector : Sectors()) {
        size_t length = out.size();
        Compress(out.data(), &length, nullptr, sector.data(), sector.size(), 1, &method);
      }
    };
    auto directCompress = [&] {
      for (const Bytes& sector : Sectors()) {
        size_t length = out.size() - 2;
        codec.directCompress(sector, out.data(), &length);
      }
    };
    const auto& stored = StoredSectors(codec.type);
    auto dispatcherDecompress = [&] {
      for (const Bytes& block : stored) {
        size_t length = out.size();
        Decompress(out.data(), &length, block.data(), block.size());
      }
    };
    auto directDecompress = [&] {
      for (const Bytes& block : stored) {
        codec.directDecompress(block.data() + codec.directSkip, block.size() - codec.directSkip, out.data(), out.size());
      }
    };
    const std::string compressName = std::string(codec.name) + " compress";
    const std::string decompressName = std::string(codec.name) + " decompress";
    PrintRatio(compressName.c_str(), "dispatcher", "direct", 0.9,
               PairedTimer::BestSeconds(dispatcherCompress, directCompress), allSectors);
    PrintRatio(decompressName.c_str(), "dispatcher", "direct", 0.9,
               PairedTimer::BestSeconds(dispatcherDecompress, directDecompress), allSectors);
  }

  Bytes out(kSectorSize);
  auto ours = [&] {
    for (const Bytes& stream : ImplodedSectors()) {
      size_t length = out.size();
      DecompressImploded(out.data(), &length, stream.data(), stream.size());
    }
  };
  auto dynamite = [&] {
    for (const Bytes& stream : ImplodedSectors()) {
      DynamiteCookie cookie{&stream, 0, out.data(), 0, out.size()};
      dynamite_explode(DynamiteRead, DynamiteWrite, &cookie);
    }
  };
  PrintRatio("explode", "ours", "libdynamite", 0.7, PairedTimer::BestSeconds(ours, dynamite), allSectors);

  uint64_t sink = 0;
  auto hash = [&] {
    for (const auto& name : Names()) sink += Quorvane::Vakra::HashString(name.c_str(), Quorvane::Vakra::kHashTypeIndex);
  };
  auto pair = [&] {
    for (const auto& name : Names()) sink += Quorvane::Vakra::HashNamePair(name.c_str());
  };
  const auto hashSeconds = PairedTimer::BestSeconds(hash, pair);
  const double hashRate = MBps(NameBytes(), hashSeconds.first);
  std::printf("%-18s %8.1f MB/s over names of %.1f bytes on average; ratio to target %.2f (target >= 500 MB/s)\n",
              "HashString", hashRate, static_cast<double>(NameBytes()) / Names().size(), hashRate / 500.0);
  std::printf("%-18s %8.1f MB/s (both name hashes in one pass)\n", "HashNamePair", MBps(NameBytes(), hashSeconds.second));

  Bytes small = QuorvaneTest::RandomBytes(4096, 98);
  Bytes large = QuorvaneTest::RandomBytes(65536, 99);
  auto decipherSmall = [&] {
    for (int i = 0; i < 16; ++i) Quorvane::Vakra::DecipherWords(small.data(), small.size(), 0x1234);
  };
  auto decipherLarge = [&] { Quorvane::Vakra::DecipherWords(large.data(), large.size(), 0x1234); };
  const auto cipherSeconds = PairedTimer::BestSeconds(decipherSmall, decipherLarge);
  for (auto [label, seconds] : {std::pair{"4 KiB blocks", cipherSeconds.first}, std::pair{"64 KiB block", cipherSeconds.second}}) {
    const double gbps = MBps(65536, seconds) / 1000.0;
    std::printf("DecipherWords %-12s %5.2f GB/s  ratio to target %.2f (target >= 1 GB/s)\n", label, gbps, gbps);
  }
  benchmark::DoNotOptimize(sink);
}

// Heap calls per sector for compress + decompress, after a warm-up pass.
template <typename F>
double HeapCallsPerSector(F&& roundTrip) {
  auto pass = [&] {
    for (const Bytes& sector : Sectors()) roundTrip(sector);
  };
  pass();
  const uint64_t before = gHeapCalls.load();
  pass();
  return static_cast<double>(gHeapCalls.load() - before) / kSectorCount;
}

void PrintHeapCalls() {
  Bytes stored(kSectorSize);
  Bytes out(kSectorSize);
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
      size_t length = stored.size() - 2;
      codec.directCompress(sector, stored.data(), &length);
      codec.directDecompress(stored.data(), length, out.data(), out.size());
    });
    std::printf("heap allocations per sector, compress + decompress, %-5s: dispatcher %.2f (library called directly %.2f)\n",
                codec.name, dispatcher({{codec.type, 0}}), direct);
  }
  std::printf("heap allocations per sector, compress + decompress, {zlib, bzip2, lzma, sparse+zlib}: dispatcher %.2f\n",
              dispatcher({{kTypeZlib, 0}, {kTypeBzip2, 0}, {kTypeLzma, 0}, {kTypeSparseZlib, 0}}));
}

}  // namespace

int main(int argc, char** argv) {
  for (const Codec& codec : kCodecs) {
    const std::string name = codec.name;
    benchmark::RegisterBenchmark(("compress/dispatcher/" + name).c_str(), BM_DispatcherCompress, &codec);
    benchmark::RegisterBenchmark(("compress/direct/" + name).c_str(), BM_DirectCompress, &codec);
    benchmark::RegisterBenchmark(("decompress/dispatcher/" + name).c_str(), BM_DispatcherDecompress, &codec);
    benchmark::RegisterBenchmark(("decompress/direct/" + name).c_str(), BM_DirectDecompress, &codec);
  }
  benchmark::RegisterBenchmark("explode/ours", BM_ExplodeOurs);
  benchmark::RegisterBenchmark("explode/libdynamite", BM_ExplodeDynamite);
  benchmark::RegisterBenchmark("HashString", BM_HashString);
  benchmark::RegisterBenchmark("HashNamePair", BM_HashNamePair);
  benchmark::RegisterBenchmark("DecipherWords", BM_DecipherWords)->Arg(4096)->Arg(65536);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  PrintSummary();
  PrintHeapCalls();
  benchmark::Shutdown();
  return 0;
}
