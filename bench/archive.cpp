// Archive API: ZFileOpenFileEx look-ups on loaded tables (target: 1,000,000 per second), and
// WriteArchiveChanges of an archive of 100,000 new files (target: under 0.5 s), each against its
// target; and against a reference measured in the same run:
//   reading a 256 MiB compressed file front to back, 1 MiB at a time, against the codec alone
//   decoding the same stored sectors from memory (zlib's inflate, liblzma's raw decoder; goal:
//   at most 1.1x its time);
//   enumerating the 200,000 names of an archive (its folders too, recursively) against readdir
//   walking the same names as loose files and building the same relative names (goal: at most
//   1.5x its time).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "PairedPasses.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/File.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "Lzma.h"
#include "IOStream.h"
#include "Quorvane/Vakra/ZFileCreate.h"
#include "Quorvane/Vakra/ZFileEnumerate.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace {

using Quorvane::Vakra::Archive;

constexpr double kLookupTarget = 1e6;       // look-ups per second
constexpr double kWriteChangesTarget = 0.5;  // seconds for 100,000 files
constexpr int kLookupFiles = 20000;
constexpr int kWrittenFiles = 100000;

// A private folder under TMPDIR, removed at exit. Never destroyed, so that the exit handler
// still finds its name.
std::string Folder() {
  static const std::string* folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qvbench-archive-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* made = new std::string(pattern);
    std::atexit([] { rmdir(Folder().c_str()); });
    return made;
  }();
  return *folder;
}

std::string NameOf(int i) { return "data\\models\\unit" + std::to_string(i) + "\\mesh.bin"; }

bool AddSmallFile(Archive* archive, const std::string& name, uint32_t flags) {
  ZFileHandle* file = nullptr;
  if (!ZFileCreateFile(archive, name.c_str(), static_cast<uint32_t>(name.size()), flags, &file)) return false;
  const bool ok = ZFileWriteFile(file, name.data(), static_cast<uint32_t>(name.size()));
  ZFileCloseFile(file);
  return ok;
}

// A read-only archive of many files with its tables loaded.
Archive* LookupArchive(std::vector<std::string>& names) {
  const std::string path = Folder() + "/lookups.vkr";
  Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) return nullptr;
  for (int i = 0; i < kLookupFiles; ++i) {
    names.push_back(NameOf(i));
    if (!AddSmallFile(archive, names.back(), 0x200)) return nullptr;
  }
  if (!ZFileCloseArchive(archive) || !ZFileOpenArchive(path.c_str(), 0, 0, &archive)) return nullptr;
  // The open archive keeps the file; nothing is left behind when the run ends.
  Quorvane::File::Delete(path.c_str());
  ZFileHandle* file = nullptr;
  ZFileOpenFile(archive, names[0].c_str(), 0, &file);
  ZFileCloseFile(file);
  return archive;
}

void ReportLookups(benchmark::State& state, const char* what, double seconds, int64_t lookups) {
  const double rate = static_cast<double>(lookups) / seconds;
  state.counters["lookups/s"] = rate;
  state.counters["ratio_to_target"] = rate / kLookupTarget;
  std::printf("%s: %.0f look-ups per second, %.2fx the target of %.0f\n", what, rate, rate / kLookupTarget,
              kLookupTarget);
}

void LookupLoop(benchmark::State& state, Archive* given, const char* what) {
  static std::vector<std::string> names;
  static Archive* archive = LookupArchive(names);
  if (archive == nullptr) {
    state.SkipWithError("archive not made");
    return;
  }
  Archive* target = given != nullptr ? archive : nullptr;
  int64_t lookups = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) {
      ZFileHandle* file = nullptr;
      if (ZFileOpenFileEx(target, names[(i * 7919) % names.size()].c_str(), nullptr, 0, &file) == 0) {
        state.SkipWithError("look-up failed");
        return;
      }
      ZFileCloseFile(file);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    lookups += 10000;
  }
  ReportLookups(state, what, seconds, lookups);
}

void BM_OpenFileExInArchive(benchmark::State& state) {
  LookupLoop(state, reinterpret_cast<Archive*>(1), "ZFileOpenFileEx in a given archive");
}
BENCHMARK(BM_OpenFileExInArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_OpenFileExAnywhere(benchmark::State& state) {
  LookupLoop(state, nullptr, "ZFileOpenFileEx over the open archives");
}
BENCHMARK(BM_OpenFileExAnywhere)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_WriteArchiveChanges100k(benchmark::State& state) {
  double best = 1e30;
  for (auto _ : state) {
    const std::string path = Folder() + "/written.vkr";
    Archive* archive = nullptr;
    if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) {
      state.SkipWithError("create failed");
      return;
    }
    for (int i = 0; i < kWrittenFiles; ++i) {
      if (!AddSmallFile(archive, NameOf(i), 0)) {
        state.SkipWithError("add failed");
        return;
      }
    }
    // The last release writes the listfile, the attributes, the tables and the header.
    const auto start = std::chrono::steady_clock::now();
    const bool written = ZFileCloseArchive(archive);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) state.SkipWithError("writing changes failed");
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
    Quorvane::File::Delete(path.c_str());
  }
  state.counters["seconds"] = best;
  state.counters["ratio_to_target"] = kWriteChangesTarget / best;
  std::printf("WriteArchiveChanges of %d files: %.3f s, %.2fx faster than the target of %.1f s\n", kWrittenFiles,
              best, kWriteChangesTarget / best, kWriteChangesTarget);
}
BENCHMARK(BM_WriteArchiveChanges100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- figures against a reference of the same run

// One line per figure: what, ours, the reference, the ratio (ours / reference), the goal.
void PrintAgainstReference(const char* what, double ours, const char* reference, double theirs, double ratio,
                           double goal) {
  std::printf("%s: ours %.3f s, %s %.3f s, ratio %.2f (ours / reference, median of paired passes), goal <= %.2f, %s\n",
              what, ours, reference, theirs, ratio, goal, ratio <= goal ? "met" : "NOT MET");
  std::fflush(stdout);
}

void Report(benchmark::State& state, const char* what, const char* reference, int64_t bytes,
            const QuorvaneBench::PairedResult& result, double goal) {
  if (result.medianRatio <= 0) return;
  const double ratio = 1 / result.medianRatio;
  state.counters["ratio_ours_to_reference"] = ratio;
  PrintAgainstReference(what, static_cast<double>(bytes) / result.oursRate, reference,
                        static_cast<double>(bytes) / result.referenceRate, ratio, goal);
}

// ---- large compressed files

constexpr uint64_t kLargeFileSize = uint64_t{256} << 20;
constexpr uint32_t kReadChunk = 1u << 20;
constexpr double kLargeReadGoal = 1.1;

// Game-like data: words, numbers and some noise, about 3:1 under zlib.
std::string CompressibleContent(size_t size) {
  std::mt19937 random(5);
  static const char* kWords[] = {"Interface\\", "Glues\\", "Models\\", "Creature\\", ".blp", ".m2", " = ", "\r\n"};
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) {
    if (random() % 8 == 0) {
      for (int i = 0; i < 64; ++i) out += static_cast<char>(random());
    } else {
      out += kWords[random() % 8];
      out += std::to_string(random() % 100000);
    }
  }
  out.resize(size);
  return out;
}

// One large file in an archive, compressed with one codec; the archive is open read-only and the
// stored bytes of the file are in memory for the reference.
struct LargeFile {
  Archive* archive = nullptr;
  uint32_t sectorSize = 0;
  std::string stored;  // the offset table, then the sectors

  LargeFile(uint8_t compression, uint32_t sectorBytes) : sectorSize(sectorBytes) {
    const std::string path = Folder() + "/large" + std::to_string(compression) + ".vkr";
    Quorvane::Vakra::ArchiveCreateParams params;
    ZFileInitCreateParams(&params);
    params.sectorSize = sectorSize;
    const std::string content = CompressibleContent(kLargeFileSize);
    Archive* writing = nullptr;
    if (!ZFileCreateArchive(path.c_str(), 0, 0, &writing, &params)) std::abort();
    const Quorvane::Vakra::CompressionPair codec{compression, 0};
    ZFileSetCompressionTypes(writing, 1, &codec);
    ZFileHandle* file = nullptr;
    if (!ZFileCreateFile(writing, "large.bin", static_cast<uint32_t>(content.size()), 0x200, &file)) std::abort();
    for (size_t done = 0; done < content.size(); done += kReadChunk) {
      if (!ZFileWriteFile(file, content.data() + done, kReadChunk)) std::abort();
    }
    ZFileCloseFile(file);
    if (!ZFileCloseArchive(writing) || !ZFileOpenArchive(path.c_str(), 0, 0, &archive)) std::abort();
    // The open archive keeps the file; nothing is left behind when the run ends.
    Quorvane::File::Delete(path.c_str());
    if (ZFileOpenFile(archive, "large.bin", 0, &file) == 0) std::abort();
    const System_Vakra::IOStream* entry = file->Stream();
    stored.resize(entry->entry.storedSize);
    uint32_t read = 0;
    if (!System_Vakra::IOStream::ReadAt(&archive->container, stored.data(),
                                        static_cast<uint64_t>(entry->entry.dataPosition),
                                        static_cast<uint32_t>(stored.size()), &read) ||
        read != stored.size()) {
      std::abort();
    }
    ZFileCloseFile(file);
  }
  ~LargeFile() { ZFileCloseArchive(archive); }

  bool ReadThroughTheArchive(std::vector<char>& buffer) const {
    ZFileHandle* file = nullptr;
    if (ZFileOpenFile(archive, "large.bin", 0, &file) == 0) return false;
    bool ok = true;
    for (uint64_t done = 0; ok && done < kLargeFileSize; done += kReadChunk) {
      uint32_t read = 0;
      ok = ZFileReadFile(file, buffer.data(), kReadChunk, &read) && read == kReadChunk;
    }
    ZFileCloseFile(file);
    benchmark::ClobberMemory();
    return ok;
  }

  // Calls decode(stored sector, its length, destination, content length) for every sector.
  template <typename Decode>
  bool EachSector(std::vector<char>& buffer, Decode& decode) const {
    const uint64_t sectors = (kLargeFileSize + sectorSize - 1) / sectorSize;
    for (uint64_t i = 0; i < sectors; ++i) {
      const uint32_t start = Quorvane::Bytes::LoadLE32(stored.data() + 4 * i);
      const uint32_t end = Quorvane::Bytes::LoadLE32(stored.data() + 4 * (i + 1));
      const uint32_t plain = static_cast<uint32_t>(std::min<uint64_t>(sectorSize, kLargeFileSize - i * sectorSize));
      auto* out = reinterpret_cast<uint8_t*>(buffer.data() + (i * sectorSize) % kReadChunk);
      const auto* in = reinterpret_cast<const uint8_t*>(stored.data() + start);
      if (end - start == plain) {
        std::memcpy(out, in, plain);
      } else if (!decode(in + 1, end - start - 1, out, plain)) {  // after the type byte
        return false;
      }
    }
    benchmark::ClobberMemory();
    return true;
  }
};

// inflate alone: one stream, reset for every sector.
class InflateAlone {
 public:
  InflateAlone() { inflateInit(&stream_); }
  ~InflateAlone() { inflateEnd(&stream_); }
  InflateAlone(const InflateAlone&) = delete;
  InflateAlone& operator=(const InflateAlone&) = delete;
  bool operator()(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t plain) {
    inflateReset(&stream_);
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = length;
    stream_.next_out = out;
    stream_.avail_out = plain;
    return inflate(&stream_, Z_FINISH) == Z_STREAM_END;
  }

 private:
  z_stream stream_{};
};

// liblzma's raw decoder alone: one stream, set up again for every sector (which keeps its memory).
class LzmaAlone {
 public:
  LzmaAlone() = default;
  ~LzmaAlone() { lzma_end(&stream_); }
  LzmaAlone(const LzmaAlone&) = delete;
  LzmaAlone& operator=(const LzmaAlone&) = delete;
  bool operator()(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t plain) {
    if (length < System_ZComp::kLzmaBlockHeaderSize) return false;
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 6);
    uint32_t properties = in[1];
    options.lc = properties % 9;
    properties /= 9;
    options.lp = properties % 5;
    options.pb = properties / 5;
    options.dict_size = std::max<uint32_t>(plain, LZMA_DICT_SIZE_MIN);
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, plain);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&stream_, filters) != LZMA_OK) return false;
    stream_.next_in = in + System_ZComp::kLzmaBlockHeaderSize;
    stream_.avail_in = length - System_ZComp::kLzmaBlockHeaderSize;
    stream_.next_out = out;
    stream_.avail_out = plain;
    lzma_ret result;
    do {
      result = lzma_code(&stream_, LZMA_FINISH);
    } while (result == LZMA_OK);
    return result == LZMA_STREAM_END;
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

template <typename Codec>
void LargeCompressedRead(benchmark::State& state, uint8_t compression, const char* codecName, const char* reference) {
  const auto sectorSize = static_cast<uint32_t>(state.range(0));
  LargeFile large(compression, sectorSize);
  std::vector<char> buffer(kReadChunk);
  Codec codec;
  const auto result = QuorvaneBench::RunPaired(
      state, static_cast<int64_t>(kLargeFileSize), [] {}, [&] { return large.ReadThroughTheArchive(buffer); },
      [&] { return large.EachSector(buffer, codec); });
  const std::string what = std::string("reading a 256 MiB ") + codecName + " file of " + std::to_string(sectorSize / 1024) +
                           " KiB sectors, 1 MiB at a time";
  Report(state, what.c_str(), reference, static_cast<int64_t>(kLargeFileSize), result, kLargeReadGoal);
}

// 4 KiB: the sectors of an archive created without parameters; 16 KiB: with the default ones.
void BM_LargeZlibFileRead(benchmark::State& state) {
  LargeCompressedRead<InflateAlone>(state, 0x02, "zlib", "inflate alone");
}
BENCHMARK(BM_LargeZlibFileRead)->Arg(4096)->Arg(16384)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_LargeLzmaFileRead(benchmark::State& state) {
  LargeCompressedRead<LzmaAlone>(state, 0x12, "LZMA", "liblzma alone");
}
BENCHMARK(BM_LargeLzmaFileRead)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- enumeration

constexpr int kTopFolders = 20;
constexpr int kSubFolders = 100;
constexpr int kFilesPerFolder = 100;  // 200,000 names in 2,020 folders
constexpr double kEnumerationGoal = 1.5;

// The same tree twice: as names in an archive, and as empty loose files below a folder.
struct NameTree {
  std::string loose;
  Archive* archive = nullptr;
  int64_t names = 0;

  NameTree() : loose(Folder() + "/loose") {
    const std::string path = Folder() + "/names.vkr";
    Archive* writing = nullptr;
    if (!ZFileCreateArchive(path.c_str(), 0, 0, &writing, nullptr)) std::abort();
    mkdir(loose.c_str(), 0700);
    char name[128];
    for (int top = 0; top < kTopFolders; ++top) {
      std::snprintf(name, sizeof name, "%s/Set%02d", loose.c_str(), top);
      mkdir(name, 0700);
      for (int sub = 0; sub < kSubFolders; ++sub) {
        std::snprintf(name, sizeof name, "%s/Set%02d/Group%03d", loose.c_str(), top, sub);
        mkdir(name, 0700);
        for (int file = 0; file < kFilesPerFolder; ++file) {
          std::snprintf(name, sizeof name, "Set%02d\\Group%03d\\texture%03d.blp", top, sub, file);
          ZFileHandle* created = nullptr;
          if (!ZFileCreateFile(writing, name, 0, 0, &created)) std::abort();
          ZFileCloseFile(created);
          std::snprintf(name, sizeof name, "%s/Set%02d/Group%03d/texture%03d.blp", loose.c_str(), top, sub, file);
          const int descriptor = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
          if (descriptor < 0) std::abort();
          close(descriptor);
          ++names;
        }
      }
    }
    if (!ZFileCloseArchive(writing) || !ZFileOpenArchive(path.c_str(), 0, 0, &archive)) std::abort();
    Quorvane::File::Delete(path.c_str());
  }
  ~NameTree() {
    ZFileCloseArchive(archive);
    std::error_code ignored;
    std::filesystem::remove_all(loose, ignored);
  }

  // Every file and folder below the archive's root, as relative names.
  int64_t EnumerateArchive() const {
    ZFileEnumerator* enumerator = nullptr;
    if (!ZFileOpenArchiveEnumerator(archive, nullptr, 0x7, &enumerator)) return -1;
    char name[1024];
    int64_t seen = 0;
    uint32_t status;
    while ((status = ZFileEnumeratorNext(enumerator, name, sizeof name)) == 2 || status == 3) ++seen;
    ZFileCloseEnumerator(enumerator);
    benchmark::DoNotOptimize(name[0]);
    return status == 0 ? seen : -1;
  }

  // The same with readdir: files of a folder, then its sub-folders, each name made relative.
  int64_t EnumerateLoose() const {
    char relative[1024];
    int64_t seen = 0;
    if (!Walk(loose, relative, 0, &seen)) return -1;
    benchmark::DoNotOptimize(relative[0]);
    return seen;
  }

  static bool Walk(const std::string& folder, char* relative, size_t length, int64_t* seen) {
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) return false;
    std::vector<std::string> folders;
    while (const dirent* entry = readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      const size_t nameLength = std::strlen(entry->d_name);
      std::memcpy(relative + length, entry->d_name, nameLength + 1);
      ++*seen;
      if (entry->d_type == DT_DIR) folders.emplace_back(entry->d_name);
    }
    closedir(directory);
    for (const std::string& sub : folders) {
      std::memcpy(relative + length, sub.data(), sub.size());
      relative[length + sub.size()] = '\\';
      if (!Walk(folder + "/" + sub, relative, length + sub.size() + 1, seen)) return false;
    }
    return true;
  }
};

void BM_Enumerate200kNames(benchmark::State& state) {
  NameTree tree;
  const int64_t expected = tree.names + kTopFolders + kTopFolders * kSubFolders;
  const auto result = QuorvaneBench::RunPaired(
      state, expected, [] {}, [&] { return tree.EnumerateArchive() == expected; },
      [&] { return tree.EnumerateLoose() == expected; });
  Report(state, "enumerating 200,000 names and their 2,020 folders", "readdir of the same loose files", expected,
         result, kEnumerationGoal);
}
BENCHMARK(BM_Enumerate200kNames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
