// Reading archive entries through their handlers against the same work done directly, in the
// same run:
//   zlib sectors through the sector reader vs a plain inflate loop over the same stored sectors
//   already in memory (target: at least 0.85x), for 4 KiB and 16 KiB sectors;
//   an entry stored as it is vs pread of a plain file holding the same bytes (target: at least
//   0.7x). Both read 1 MiB at a time from files in the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchTemp.h"
#include "PairedPasses.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Archive.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "ArchiveRegistry.h"
#include "ArchiveSpace.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOStream.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace {

using namespace Quorvane::Vakra;
using System_Vakra::FileHandle;
using System_Vakra::IOStream;

// Both the length of each read and the size of the buffer all readers fill. InflateLoop wraps its
// output at this size, so it must be a multiple of the sector size: 1 MiB holds 256 sectors of 4
// KiB or 64 of 16 KiB.
constexpr uint32_t kChunk = 1u << 20;
constexpr size_t kCompressedEntrySize = size_t{32} << 20;
constexpr size_t kStoredEntrySize = size_t{64} << 20;

// Made in main and removed there, with everything in it.
std::unique_ptr<QuorvaneBench::TempFolder> gFolder;
std::string Folder() { return gFolder->Path(); }

// Game-like data: text, tables of numbers and some noise, about 3:1 under zlib.
std::string CompressibleContent(size_t size) {
  // The fixed seed makes every run write and read the same bytes.
  std::mt19937 random(5);
  static const char* kWords[] = {"Interface\\", "Glues\\", "Models\\", "Creature\\", ".blp", ".m2", " = ", "\r\n"};
  std::string out;
  // The last step may overshoot size by up to 63 bytes, from size - 1 plus 64 bytes of noise. The
  // spare room avoids a reallocation, and the resize below cuts the excess.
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

std::string RandomContent(size_t size) {
  std::mt19937_64 random(9);
  std::string out(size, '\0');
  // Fills whole 8-byte words only; a tail left by a size that is not a multiple of 8 stays zero.
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t value = random();
    std::memcpy(&out[i], &value, 8);
  }
  return out;
}

// A writable archive in a file holding one entry written through the sector writer.
struct EntryFile {
  Archive* archive = nullptr;
  FileHandle* entry = nullptr;
  FileEntry row{};

  EntryFile(const std::string& path, uint32_t sectorSize, const std::string& content, uint32_t flags) {
    FileHandle* container = nullptr;
    if (!System_Vakra::CreateFileStream(path.c_str(), System_Vakra::OpenFlag::kCreateAlways, &container)) std::abort();
    archive = NewArchive(0, ArchiveOpenFlag::kWritable);
    archive->container = *container;
    ZFileCloseFile(container);
    archive->sectorSize = sectorSize;
    archive->header.formatVersion = 1;
    archive->checksumFlags = 0;
    archive->compressionTypes.push_back({2, 0});
    AddArchiveRef(archive);
    RegisterArchive(archive);
    ComputeDataEnd(archive, 44);

    // The row goes in without a position; where the data lands is known only once it has been
    // written.
    row.dataPosition = kNoDataPosition;
    row.fileSize = content.size();
    row.flags = flags;
    archive->fileTable.push_back(row);
    FileHandle* writer = nullptr;
    if (!ReserveSpace(archive, content.size()) ||
        !System_Vakra::CreateEntryStream("bench.bin", archive, 0, row, 0, &writer) ||
        !ZFileWriteFile(writer, content.data(), static_cast<uint32_t>(content.size()))) {
      std::abort();
    }
    ZFileCloseFile(writer);
    // Taken again from the table after the writer is closed, because the local copy still has
    // kNoDataPosition and a storedSize of 0. Both the open below and StoredBytes rely on the
    // written values.
    row = archive->fileTable[0];
    if (!System_Vakra::OpenEntryStream("bench.bin", archive, row, 0, 0, &entry)) std::abort();
  }
  // The entry is closed before the archive it was opened on.
  ~EntryFile() {
    ZFileCloseFile(entry);
    CloseArchiveHandle(archive);
  }

  // One pass over the whole entry through the handler.
  bool ReadAll(std::vector<char>& buffer) const {
    // An error or a read of zero bytes fails the pass. Each chunk overwrites the one before it, so
    // the buffer never needs more than kChunk bytes.
    for (uint64_t offset = 0; offset < row.fileSize; offset += kChunk) {
      uint32_t read = 0;
      if (!IOStream::ReadAt(entry, buffer.data(), offset, kChunk, &read) || read == 0) return false;
    }
    // Makes the compiler treat the buffer as read, so that writes to it cannot be dropped as
    // unused.
    benchmark::ClobberMemory();
    return true;
  }

  // Reads the container directly instead of going through entry, so the sector offsets and the
  // compressed sectors come back undecoded for InflateLoop.
  std::string StoredBytes() const {
    std::string out(row.storedSize, '\0');
    uint32_t read = 0;
    if (!IOStream::ReadAt(&archive->container, out.data(), static_cast<uint64_t>(row.dataPosition),
                          static_cast<uint32_t>(out.size()), &read) ||
        read != out.size()) {
      std::abort();
    }
    return out;
  }
};

// The reference reader of zlib sectors: one inflate stream, reset per sector, over the stored
// sectors in memory.
class InflateLoop {
 public:
  InflateLoop(std::string stored, uint64_t fileSize, uint32_t sectorSize)
      : stored_(std::move(stored)), fileSize_(fileSize), sectorSize_(sectorSize) {
    // The stream is set up once, outside the timed passes. zlib reads the allocator fields here,
    // and the zeroed stream_ selects its default ones.
    inflateInit(&stream_);
  }
  ~InflateLoop() { inflateEnd(&stream_); }

  bool ReadAll(std::vector<char>& buffer) {
    // Rounds up so that a partial last sector counts: 10000 bytes in sectors of 4096 make 3.
    const uint64_t sectors = (fileSize_ + sectorSize_ - 1) / sectorSize_;
    for (uint64_t i = 0; i < sectors; ++i) {
      // The stored bytes open with a table of little-endian 32-bit offsets, counted from the start
      // of those bytes. Sector i runs from offset i to offset i + 1, so the table has one more
      // offset than there are sectors.
      const uint32_t start = Quorvane::Bytes::LoadLE32(stored_.data() + 4 * i);
      const uint32_t end = Quorvane::Bytes::LoadLE32(stored_.data() + 4 * (i + 1));
      // The last sector may be short: for 10000 bytes in sectors of 4096, sector 2 holds 10000 -
      // 8192 = 1808.
      const uint64_t plain = std::min<uint64_t>(sectorSize_, fileSize_ - i * sectorSize_);
      // Wraps within the buffer: with 4 KiB sectors, sector 256 starts at 1 MiB and so lands at 0
      // again.
      char* out = buffer.data() + (i * sectorSize_) % kChunk;
      // A sector as long as its plain data is stored uncompressed and has no type byte, so it is
      // copied from its very start.
      if (end - start == plain) {
        std::memcpy(out, stored_.data() + start, plain);
        continue;
      }
      // Restarts the stream but keeps its allocated state, which spares an allocation per sector.
      inflateReset(&stream_);
      stream_.next_in = reinterpret_cast<Bytef*>(stored_.data() + start + 1);  // after the type byte
      stream_.avail_in = end - start - 1;
      stream_.next_out = reinterpret_cast<Bytef*>(out);
      stream_.avail_out = static_cast<uInt>(plain);
      // The output room is exactly the plain size, so Z_STREAM_END means the whole zlib stream
      // fitted and its checksum matched. A cut or oversized sector fails the pass.
      if (inflate(&stream_, Z_FINISH) != Z_STREAM_END) return false;
    }
    benchmark::ClobberMemory();
    return true;
  }

 private:
  std::string stored_;
  uint64_t fileSize_;
  uint32_t sectorSize_;
  z_stream stream_{};
};

struct PlainFile {
  int descriptor = -1;
  uint64_t size = 0;
  PlainFile(const std::string& path, const std::string& content) : size(content.size()) {
    descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0 || pwrite(descriptor, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
      std::abort();
    }
  }
  ~PlainFile() { close(descriptor); }
  bool ReadAll(std::vector<char>& buffer) const {
    for (uint64_t offset = 0; offset < size; offset += kChunk) {
      // Zero, the end of the file, counts as a failure just as -1 does.
      if (pread(descriptor, buffer.data(), kChunk, static_cast<off_t>(offset)) <= 0) return false;
    }
    benchmark::ClobberMemory();
    return true;
  }
};

// Filled by the benchmarks and read in main under the same names, so the two spellings must agree,
// as in "zlib 4 KiB" for 4096 / 1024.
std::map<std::string, QuorvaneBench::PairedResult> gResults;

template <typename Ours, typename Reference>
void RunPaired(benchmark::State& state, const std::string& name, uint64_t bytes, Ours ours, Reference reference) {
  // The empty lambda is the preparation step; these readers start each pass at offset 0 and have
  // nothing to reset.
  gResults[name] = QuorvaneBench::RunPaired(state, static_cast<int64_t>(bytes), [] {}, ours, reference);
}

void ZlibSectors(benchmark::State& state) {
  const auto sectorSize = static_cast<uint32_t>(state.range(0));
  // Static, so both sector sizes share one copy that is generated once.
  static const std::string content = CompressibleContent(kCompressedEntrySize);
  EntryFile entry(Folder() + "/zlib" + std::to_string(sectorSize) + ".vkr", sectorSize, content, kEntryCompressed);
  // The reference decodes the very sectors the writer produced, so both sides work on identical
  // compressed data.
  InflateLoop reference(entry.StoredBytes(), entry.row.fileSize, sectorSize);
  std::vector<char> buffer(kChunk);
  RunPaired(state, "zlib " + std::to_string(sectorSize / 1024) + " KiB", content.size(),
            [&] { return entry.ReadAll(buffer); }, [&] { return reference.ReadAll(buffer); });
}

void StoredEntry(benchmark::State& state) {
  const std::string content = RandomContent(kStoredEntrySize);
  // No flags, so the entry is stored without compression.
  EntryFile entry(Folder() + "/stored.vkr", 4096, content, 0);
  PlainFile plain(Folder() + "/plain.bin", content);
  std::vector<char> buffer(kChunk);
  RunPaired(state, "stored", content.size(), [&] { return entry.ReadAll(buffer); },
            [&] { return plain.ReadAll(buffer); });
}

BENCHMARK(ZlibSectors)->Arg(4096)->Arg(16384)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StoredEntry)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  namespace B = QuorvaneBench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Must come before the benchmarks run, since Folder() dereferences gFolder.
  gFolder = std::make_unique<B::TempFolder>("qvbench-sectors");
  benchmark::ConsoleReporter reporter(B::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  // These sizes must match the Arg values above. A benchmark left out by a filter has no entry,
  // and operator[] then supplies a default result.
  for (const char* size : {"4", "16"}) {
    B::ReportPaired(std::string("Reading 32 MiB of zlib sectors of ") + size +
                        " KiB through the sector reader, 1 MiB at a time",
                    gResults[std::string("zlib ") + size + " KiB"], "inflate loop over the stored sectors in memory",
                    "MB/s", 1e-6, B::RatioAtLeast(0.85));
  }
  B::ReportPaired("Reading a 64 MiB entry stored as it is, 1 MiB at a time", gResults["stored"],
                  "pread of a plain file of the same bytes", "MB/s", 1e-6, B::RatioAtLeast(0.7));
  benchmark::Shutdown();
  // By now the benchmarks' local EntryFile and PlainFile objects have closed their files.
  gFolder.reset();
  return 0;
}
