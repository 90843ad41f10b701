// Extended tables and the block units against their references, in the same run:
//   look-ups of every name of an archive through its HET (with its BET) vs a std::unordered_map
//   of the same names (target: at least 1.0x; ours also folds case and separators, but keeps
//   one byte per slot where the map chases a node and compares the name), and vs the archive's
//   classic hash table (target: at least 1.0x);
//   entry writes through the MD5-block unit vs md5sum(1) over the same bytes (target: 0.9x);
//   writes through the block-bitmap unit, which reads every block back, vs a plain pwrite loop
//   writing the same file (target: 0.45x).
// Ours and the reference alternate pass by pass, so the machine's load hits both alike; the
// ratio printed is the median over the pairs, beside best against best.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchTemp.h"
#include "PairedPasses.h"
#include "Archive.h"
#include "HetTable.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOHandler.h"
#include "IOStream.h"
#include "Md5Block.h"
#include "ArchiveChanges.h"
#include "ArchiveTables.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"

extern char** environ;

namespace {

using namespace Quorvane::Vakra;
namespace Vk = System_Vakra;

constexpr uint32_t kFileCount = 40000;
constexpr uint32_t kMiB = 1 << 20;
constexpr uint64_t kDataSize = uint64_t{256} << 20;
constexpr uint32_t kRawChunk = 16384;

std::map<std::string, QuorvaneBench::PairedResult> gResults;

template <typename Prepare, typename Ours, typename Reference>
void RunPaired(benchmark::State& state, const char* name, int64_t amount, Prepare prepare, Ours ours,
               Reference reference, bool countsBytes = true) {
  gResults[name] = QuorvaneBench::RunPaired(state, amount, prepare, ours, reference, countsBytes);
}

// Made in main and removed there, with everything in it.
std::unique_ptr<QuorvaneBench::TempFolder> gFolder;
std::string Folder() { return gFolder->Path(); }

const std::vector<char>& Data() {
  static const std::vector<char> data = [] {
    std::vector<char> bytes(kDataSize);
    std::mt19937_64 random(7);
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t value = random();
      std::memcpy(&bytes[i], &value, 8);
    }
    return bytes;
  }();
  return data;
}

// ---- look-ups

std::string NameOf(uint32_t i) {
  return "World\\Maps\\Zone" + std::to_string(i % 97) + "\\Tile_" + std::to_string(i) + ".adt";
}

// One archive of kFileCount small files, opened twice: with its classic hash table, and with
// the extended tables (open flag 0x400). The look-up is the table-level one every file
// function goes through.
struct LookupArchives {
  Archive* classic = nullptr;
  Archive* extended = nullptr;

  LookupArchives() {
    const std::string path = Folder() + "/lookup.vkr";
    ArchiveCreateParams params;
    ZFileInitCreateParams(&params);
    params.newTables = 1;
    Archive* made = nullptr;
    if (!ZFileCreateArchive(path.c_str(), 0, 0, &made, &params)) std::abort();
    for (uint32_t i = 0; i < kFileCount; ++i) {
      Vk::FileHandle* file = nullptr;
      if (!ZFileCreateFile(made, NameOf(i).c_str(), 4, 0, &file) || !ZFileWriteFile(file, "data", 4)) std::abort();
      ZFileCloseFile(file);
    }
    if (!ZFileCloseArchive(made)) std::abort();
    if (!ZFileOpenArchive(path.c_str(), 0, 0, &classic) || !ZFileOpenArchive(path.c_str(), 0, 0x400, &extended)) {
      std::abort();
    }
    // Both load their tables before the first timed pass.
    if (FindNamedBlock(classic, NameOf(0).c_str()) < 0 || FindNamedBlock(extended, NameOf(0).c_str()) < 0 ||
        extended->het == nullptr || !extended->hashTable.empty()) {
      std::abort();
    }
  }
  ~LookupArchives() {
    ZFileCloseArchive(classic);
    ZFileCloseArchive(extended);
  }
};

LookupArchives& Archives() {
  static LookupArchives archives;
  return archives;
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < kFileCount; ++i) names.push_back(NameOf(i));
  return names;
}

bool LookUpAll(Archive* archive, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (FindNamedBlock(archive, name.c_str()) < 0) return false;
  }
  return true;
}

void BM_HetVsClassicLookup(benchmark::State& state) {
  const std::vector<std::string> names = Names();
  RunPaired(
      state, "classic", kFileCount, [] {}, [&] { return LookUpAll(Archives().extended, names); },
      [&] { return LookUpAll(Archives().classic, names); }, false);
}

// The standard library's hash map from the same names to block indexes: a look-up without the
// archive's name folding and double hashing, the floor of what a table look-up costs.
void BM_HetVsUnorderedMap(benchmark::State& state) {
  const std::vector<std::string> names = Names();
  std::unordered_map<std::string, int32_t> map;
  for (const std::string& name : names) map.emplace(name, FindNamedBlock(Archives().extended, name.c_str()));
  RunPaired(
      state, "map", kFileCount, [] {}, [&] { return LookUpAll(Archives().extended, names); },
      [&] {
        for (const std::string& name : names) {
          auto found = map.find(name);
          if (found == map.end() || found->second < 0) return false;
        }
        return true;
      },
      false);
}

// ---- MD5-block writes

bool Spawn(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0x1 /* O_WRONLY */, 0);
  const bool ok = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) == 0 &&
                  waitpid(pid, &status, 0) == pid && status == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

void WriteFile(const std::string& path, const char* data, uint64_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
}

// An archive object over a container file, for entries written at a fixed place.
struct Container {
  explicit Container(const std::string& path) {
    WriteFile(path, "", 0);
    archive = NewArchive(0, 0);
    AddArchiveRef(archive);
    archive->checksumFlags = 0;
    Vk::FileHandle* handle = nullptr;
    if (!Vk::OpenFileStream(path.c_str(), Vk::OpenFlag::kReadWrite, nullptr, &handle)) std::abort();
    archive->container = *handle;
    Vk::DeleteFileHandle(handle);
  }
  ~Container() { CloseArchiveHandle(archive); }
  Archive* archive;
};

bool WriteThroughMd5Block(Archive* archive) {
  FileEntry row{};
  row.dataPosition = 0;
  row.fileSize = row.storedSize = kDataSize;
  row.flags = kEntryExists;
  Vk::FileHandle* entry = nullptr;
  if (!Vk::CreateEntryStream("data", archive, 0, row, 0, &entry)) return false;
  bool ok = Vk::AttachMd5BlockUnit(entry->Stream(), kRawChunk, Vk::OpenFlag::kReadWrite);
  const char* data = Data().data();
  for (uint64_t offset = 0; ok && offset < kDataSize; offset += kMiB) {
    ok = Vk::IOStream::WriteAt(entry, data + offset, offset, kMiB);
  }
  Vk::DeleteFileHandle(entry);
  return ok;
}

void BM_Md5BlockWriteVsMd5sum(benchmark::State& state) {
  const std::string source = Folder() + "/md5sum.bin";
  WriteFile(source, Data().data(), kDataSize);
  Container container(Folder() + "/container.bin");
  RunPaired(
      state, "md5block", kDataSize, [] {}, [&] { return WriteThroughMd5Block(container.archive); },
      [&] { return Spawn({"md5sum", source.c_str()}); });
  unlink(source.c_str());
}

// ---- block-bitmap writes

bool WriteWithPwrite(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  const char* data = Data().data();
  for (uint64_t offset = 0; ok && offset < kDataSize; offset += kMiB) {
    ok = pwrite(fd, data + offset, kMiB, static_cast<off_t>(offset)) == static_cast<ssize_t>(kMiB);
  }
  return close(fd) == 0 && ok;
}

bool WriteStream(const std::string& path, uint32_t flags) {
  Vk::FileHandle* handle = nullptr;
  if (!Vk::OpenFileStream(path.c_str(), flags | Vk::OpenFlag::kReadWrite, nullptr, &handle)) return false;
  bool ok = true;
  const char* data = Data().data();
  for (uint64_t offset = 0; ok && offset < kDataSize; offset += kMiB) {
    ok = Vk::IOStream::WriteAt(handle, data + offset, offset, kMiB);
  }
  ok = Vk::IOStream::Flush(handle) && ok;
  Vk::DeleteFileHandle(handle);
  return ok;
}

void BM_BitmapWriteVsPlainWrite(benchmark::State& state) {
  const std::string path = Folder() + "/bitmap.bin";
  auto empty = [&] { WriteFile(path, "", 0); };
  RunPaired(
      state, "bitmap", kDataSize, empty, [&] { return WriteStream(path, Vk::OpenFlag::kAlignCache); },
      [&] { return WriteWithPwrite(path); });
  unlink(path.c_str());
}

BENCHMARK(BM_HetVsUnorderedMap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(41);
BENCHMARK(BM_HetVsClassicLookup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(41);
BENCHMARK(BM_Md5BlockWriteVsMd5sum)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_BitmapWriteVsPlainWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gFolder = std::make_unique<QuorvaneBench::TempFolder>("qvbench-het");
  Data();
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  namespace B = QuorvaneBench;
  std::printf("\n");
  B::ReportPaired("Look-ups of 40000 names through the HET", gResults["map"], "std::unordered_map of the names",
                  "M lookups/s", 1e-6, B::RatioAtLeast(1.0));
  B::ReportPaired("Look-ups of 40000 names through the HET", gResults["classic"], "the classic hash table",
                  "M lookups/s", 1e-6, B::RatioAtLeast(1.0));
  B::ReportPaired("256 MiB through the MD5-block unit", gResults["md5block"], "md5sum of the same bytes", "MB/s", 1e-6,
                  B::RatioAtLeast(0.9));
  B::ReportPaired("256 MiB through the block-bitmap unit", gResults["bitmap"], "pwrite loop of 1 MiB blocks", "MB/s",
                  1e-6, B::RatioAtLeast(0.45));
  benchmark::Shutdown();
  return 0;
}
