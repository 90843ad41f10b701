// Archive API, each figure against a reference measured in the same run:
//   ZFileOpenFileEx look-ups on loaded tables against a std::unordered_map of the same names
//   (goal: ours at least 1,000,000 per second);
//   WriteArchiveChanges of an archive of 100,000 new files against writing as many bytes as it
//   adds to a new file (goal: ours under 0.5 s);
//   reading a 256 MiB compressed file front to back, 1 MiB at a time, against the codec alone
//   decoding the same stored sectors from memory (zlib's inflate, liblzma's raw decoder; goal:
//   at most 1.1x its time);
//   enumerating the 200,000 names of an archive (its folders too, recursively) against readdir
//   walking the same names as loose files and building the same relative names (goal: at most
//   1.5x its time).
// Ours and the reference alternate pass by pass; ratios are medians over the pairs.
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
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchTemp.h"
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
namespace B = QuorvaneBench;

constexpr double kLookupGoal = 1e6;          // look-ups per second
constexpr double kWriteChangesGoalMs = 500;  // for 100,000 files
constexpr int kLookupFiles = 20000;
constexpr int kLookupsPerPass = 10000;
constexpr int kWrittenFiles = 100000;

std::map<std::string, B::PairedResult> gResults;
int64_t gAddedBytes = 0;  // by the closing write of the written archive

// Made in main and removed there, with everything in it.
std::unique_ptr<B::TempFolder> gFolder;
std::string Folder() { return gFolder->Path(); }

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

// The names looked up in a pass, in a scattered order.
const std::string& LookupName(const std::vector<std::string>& names, int i) {
  return names[(static_cast<size_t>(i) * 7919) % names.size()];
}

void LookupLoop(benchmark::State& state, bool inGivenArchive, const char* key) {
  static std::vector<std::string> names;
  static Archive* archive = LookupArchive(names);
  if (archive == nullptr) {
    state.SkipWithError("archive not made");
    return;
  }
  static const std::unordered_map<std::string, int> map = [] {
    std::unordered_map<std::string, int> made;
    for (size_t i = 0; i < names.size(); ++i) made.emplace(names[i], static_cast<int>(i));
    return made;
  }();
  Archive* target = inGivenArchive ? archive : nullptr;
  gResults[key] = B::RunPaired(
      state, kLookupsPerPass, [] {},
      [&] {
        for (int i = 0; i < kLookupsPerPass; ++i) {
          ZFileHandle* file = nullptr;
          if (ZFileOpenFileEx(target, LookupName(names, i).c_str(), nullptr, 0, &file) == 0) return false;
          ZFileCloseFile(file);
        }
        return true;
      },
      [&] {
        // The map is handed the same C strings the archive is, so both build their keys.
        int64_t sum = 0;
        for (int i = 0; i < kLookupsPerPass; ++i) {
          auto found = map.find(LookupName(names, i).c_str());
          if (found == map.end()) return false;
          sum += found->second;
        }
        benchmark::DoNotOptimize(sum);
        return true;
      },
      false);
}

void BM_OpenFileExInArchive(benchmark::State& state) { LookupLoop(state, true, "lookups given"); }
BENCHMARK(BM_OpenFileExInArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_OpenFileExAnywhere(benchmark::State& state) { LookupLoop(state, false, "lookups anywhere"); }
BENCHMARK(BM_OpenFileExAnywhere)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The reference for the closing write: as many bytes as the close added, written to a new file
// 1 MiB at a time and closed.
bool WriteBytes(const std::string& path, int64_t bytes) {
  static const std::vector<char> block(1 << 20, 'x');
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) return false;
  bool ok = true;
  for (int64_t done = 0; ok && done < bytes; done += static_cast<int64_t>(block.size())) {
    const size_t length = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), bytes - done));
    ok = write(descriptor, block.data(), length) == static_cast<ssize_t>(length);
  }
  return close(descriptor) == 0 && ok;
}

int64_t FileSize(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void BM_WriteArchiveChanges100k(benchmark::State& state) {
  std::vector<std::pair<double, double>> passes;
  const std::string path = Folder() + "/written.vkr";
  const std::string plain = Folder() + "/plain.bin";
  for (auto _ : state) {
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
    const int64_t before = FileSize(path);
    // The last release writes the listfile, the attributes, the tables and the header.
    auto start = std::chrono::steady_clock::now();
    const bool written = ZFileCloseArchive(archive);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t added = FileSize(path) - std::max<int64_t>(before, 0);
    start = std::chrono::steady_clock::now();
    const bool referenceWritten = WriteBytes(plain, added);
    const double reference = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) state.SkipWithError("writing changes failed");
    if (!referenceWritten) state.SkipWithError("reference failed");
    state.SetIterationTime(ours);
    passes.emplace_back(ours, reference);
    gAddedBytes = added;
    Quorvane::File::Delete(path.c_str());
    unlink(plain.c_str());
  }
  gResults["write changes"] = B::Summarise(passes, kWrittenFiles);
}
BENCHMARK(BM_WriteArchiveChanges100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- large compressed files

constexpr uint64_t kLargeFileSize = uint64_t{256} << 20;
constexpr uint32_t kReadChunk = 1u << 20;
constexpr double kLargeReadGoal = 1 / 1.1;  // of the codec's rate: at most 1.1x its time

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

struct ReadFigure {
  std::string what;
  std::string reference;
  B::PairedResult result;
};
std::vector<ReadFigure> gReads;

template <typename Codec>
void LargeCompressedRead(benchmark::State& state, uint8_t compression, const char* codecName, const char* reference) {
  const auto sectorSize = static_cast<uint32_t>(state.range(0));
  LargeFile large(compression, sectorSize);
  std::vector<char> buffer(kReadChunk);
  Codec codec;
  const std::string what = std::string("Reading a 256 MiB ") + codecName + " file of " +
                           std::to_string(sectorSize / 1024) + " KiB sectors, 1 MiB at a time";
  gReads.push_back({what, reference, {}});
  gReads.back().result = B::RunPaired(
      state, static_cast<int64_t>(kLargeFileSize), [] {}, [&] { return large.ReadThroughTheArchive(buffer); },
      [&] { return large.EachSector(buffer, codec); });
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
constexpr double kEnumerationGoal = 1 / 1.5;  // of readdir's rate: at most 1.5x its time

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
  gResults["enumerate"] = B::RunPaired(
      state, expected, [] {}, [&] { return tree.EnumerateArchive() == expected; },
      [&] { return tree.EnumerateLoose() == expected; }, false);
}
BENCHMARK(BM_Enumerate200kNames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gFolder = std::make_unique<B::TempFolder>("qvbench-archive");
  benchmark::ConsoleReporter reporter(B::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  B::ReportPaired("ZFileOpenFileEx in a given archive", gResults["lookups given"], "std::unordered_map of the names",
                  "look-ups/s", 1, B::OursAtLeast(kLookupGoal));
  B::ReportPaired("ZFileOpenFileEx over the open archives", gResults["lookups anywhere"],
                  "std::unordered_map of the names", "look-ups/s", 1, B::OursAtLeast(kLookupGoal));
  const std::string added = B::Number(static_cast<double>(gAddedBytes) / 1e6);
  B::ReportPaired("WriteArchiveChanges of " + std::to_string(kWrittenFiles) + " new files", gResults["write changes"],
                  "write of the " + added + " MB it adds to a new file", "ms", 1, B::OursAtMost(kWriteChangesGoalMs));
  for (const ReadFigure& read : gReads) {
    B::ReportPaired(read.what, read.result, read.reference, "MB/s", 1e-6, B::RatioAtLeast(kLargeReadGoal));
  }
  B::ReportPaired("Enumerating 200,000 names and their 2,020 folders", gResults["enumerate"],
                  "readdir of the same loose files", "M names/s", 1e-6, B::RatioAtLeast(kEnumerationGoal));
  benchmark::Shutdown();
  gFolder.reset();
  return 0;
}
