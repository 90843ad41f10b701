// Files written through the archive API and read back after the archive was closed and opened
// again: both created versions, two sector sizes, sizes around the sector size and several MB,
// every compression method and both cipher flags. CRC32 and MD5 in the attributes are checked
// against the crc32 and md5sum tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Archive.h"
#include "ArchiveChanges.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/HexText.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/ZFileArchives.h"

using namespace QuorvaneTest;
using Quorvane::Vakra::Archive;
using Quorvane::Vakra::CompressionPair;

namespace {

constexpr uint32_t kCompressed = 0x200;
constexpr uint32_t kSingleUnit = 0x1000000;
constexpr uint32_t kEnciphered = 0x10000;
constexpr uint32_t kKeyAdjusted = 0x20000;
constexpr uint32_t kChecksumBoth = 5;
// 333 bytes more than a multiple of both sector sizes, so the last sector is always a partial one.
constexpr size_t kLargeSize = 2 * 1024 * 1024 + 333;

struct Method {
  const char* name;
  uint32_t flags;
  uint8_t type;  // compression type given to the archive; 0 for entries stored as they are
};

// "single" compresses the file in one piece, the other compressed ones work by sectors. The sparse
// pairs are sums, 0x20 + 0x02 and 0x20 + 0x10, but 0x12 is LZMA in its own right and not bzip2
// with zlib.
const Method kMethods[] = {
    {"stored", 0, 0},
    {"single", kCompressed | kSingleUnit, 0x02},
    {"zlib", kCompressed, 0x02},
    {"bzip2", kCompressed, 0x10},
    {"lzma", kCompressed, 0x12},
    {"sparse", kCompressed, 0x20},
    {"sparsezlib", kCompressed, 0x22},
    {"sparsebzip2", kCompressed, 0x30},
};
// The adjusted key is only a variation of the cipher, so its flag never appears without
// kEnciphered.
const uint32_t kCiphers[] = {0, kEnciphered, kEnciphered | kKeyAdjusted};

struct Case {
  std::string name;
  uint32_t flags;
  uint8_t type;
  std::string contents;
};

std::string Contents(size_t size, uint64_t seed) {
  // Mostly compressible game-like records; every third file is noise, so sectors are stored as
  // they are too.
  std::vector<uint8_t> bytes = seed % 3 == 0 ? RandomBytes(size, seed) : StructuredBytes(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

// Builds 120 cases: stored with no cipher and seven methods with three cipher settings make 22
// combinations, each in five sizes, which is 110, and ten large files. Every case gets its own
// seed, so a file read in place of another would be noticed.
std::vector<Case> Cases(uint32_t sectorSize) {
  std::vector<Case> cases;
  // Empty, a single byte, and one byte to either side of a full sector: 4095, 4096 and 4097 for
  // the smaller sector size.
  const size_t sizes[] = {0, 1, sectorSize - 1u, sectorSize, sectorSize + 1u};
  uint64_t seed = 1;
  for (const Method& method : kMethods) {
    for (uint32_t cipher : kCiphers) {
      // Stored entries have no sectors to encipher.
      if (method.type == 0 && cipher != 0) continue;
      for (size_t size : sizes) {
        // The name must be unique within the archive. The shift makes the cipher flags short:
        // 0x30000 becomes 3, as in "data\\zlib\\c3_4097.bin".
        cases.push_back({std::string("data\\") + method.name + "\\c" + std::to_string(cipher >> 16) + "_" +
                             std::to_string(size) + ".bin",
                         method.flags | cipher, method.type, Contents(size, seed++)});
      }
      // The large ones: every method once, and zlib with each cipher.
      if (cipher == 0 || std::string(method.name) == "zlib") {
        cases.push_back({std::string("big\\") + method.name + "_c" + std::to_string(cipher >> 16) + ".bin",
                         method.flags | cipher, method.type, Contents(kLargeSize, seed++)});
      }
    }
  }
  return cases;
}

// Writes all cases into one new archive. The result covers the settings and the close; a file that
// could not be added is reported by its own expectation, with its name.
bool WriteCases(const std::string& path, const Quorvane::Vakra::ArchiveCreateParams& params,
                const std::vector<Case>& cases) {
  Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, &params)) return false;
  bool ok = ZFileSetChecksumFlags(archive, kChecksumBoth);
  for (const Case& c : cases) {
    const CompressionPair pair{c.type, 0};
    // The compression type is a setting of the archive, not of the file, so it is set anew before
    // each file. For stored entries the count is 0 and the pair is not used.
    ok = ok && ZFileSetCompressionTypes(archive, c.type != 0 ? 1 : 0, &pair);
    EXPECT_TRUE(ok && AddFile(archive, c.name, c.contents, c.flags)) << c.name;
  }
  // The close comes first in the condition, so the archive is closed even if something failed
  // before.
  return ZFileCloseArchive(archive) && ok;
}

// substr throws when the offset lies beyond the end, which happens for the empty file, whose range
// starts at 1.
std::string PartOf(const std::string& contents, size_t offset, size_t length) {
  return offset < contents.size() ? contents.substr(offset, length) : std::string();
}

// Reads a range at an unaligned offset through the file pointer.
std::string ReadRange(Archive* archive, const std::string& name, uint32_t offset, uint32_t length) {
  ZFileHandle* file = nullptr;
  if (ZFileOpenFile(archive, name.c_str(), 0, &file) == 0) return "<missing>";
  ZFileSetFilePointer(file, static_cast<int32_t>(offset), nullptr, 0);
  std::string bytes(length, '\0');
  uint32_t read = 0;
  ZFileReadFile(file, bytes.data(), length, &read);
  ZFileCloseFile(file);
  // A range may run past the end of the file, so only the bytes really read are kept for the
  // comparison.
  bytes.resize(read);
  return bytes;
}

struct Layout {
  uint16_t version;
  uint32_t sectorSize;
};

class ZFileRoundTrip : public testing::TestWithParam<Layout> {};

TEST_P(ZFileRoundTrip, EveryMethodAndSizeReadsBackAfterReopening) {
  const Layout layout = GetParam();
  TempDir dir;
  const std::string path = dir / "round.vkr";
  Quorvane::Vakra::ArchiveCreateParams params;
  ZFileInitCreateParams(&params);
  params.sectorSize = layout.sectorSize;
  // The new tables are what makes the archive version 3; the header is checked for it below.
  params.newTables = layout.version == 3 ? 1 : 0;
  const std::vector<Case> cases = Cases(layout.sectorSize);
  ASSERT_TRUE(WriteCases(path, params, cases));

  // Version 3 is read through its extended tables too.
  const std::vector<uint32_t> openFlags = layout.version == 3 ? std::vector<uint32_t>{0, 0x400} : std::vector<uint32_t>{0};
  // Flag 0x400 selects the extended tables, so every file must be found and read the same way
  // through both sets.
  for (uint32_t flags : openFlags) {
    ASSERT_TRUE(WithArchive(path, flags, [&](Archive* archive) {
      EXPECT_EQ(archive->header.formatVersion, layout.version);
      EXPECT_EQ(archive->sectorSize, layout.sectorSize);
      for (const Case& c : cases) {
        std::string read;
        ASSERT_TRUE(ReadFile(archive, c.name, &read)) << c.name << " flags " << flags;
        // Compared as a plain condition, so a mismatch does not print 2 MB of binary data.
        EXPECT_TRUE(read == c.contents) << c.name << " flags " << flags;
        // Starts a third into the file, off the sector boundaries: 4096 / 3 + 1 = 1366, where 2730
        // bytes are left of the 4097 asked for. With 4096-byte sectors a full range of 4097 bytes
        // cannot fit in one sector, so at least two are joined.
        const uint32_t offset = static_cast<uint32_t>(c.contents.size() / 3 + 1);
        EXPECT_EQ(ReadRange(archive, c.name, offset, 4097), PartOf(c.contents, offset, 4097)) << c.name;
      }
    })) << flags;
  }
}

INSTANTIATE_TEST_SUITE_P(VersionsAndSectors, ZFileRoundTrip,
                         testing::Values(Layout{1, 4096}, Layout{1, 16384}, Layout{3, 4096}, Layout{3, 16384}),
                         [](const testing::TestParamInfo<Layout>& param) {
                           // Gives names such as v3_16384; a test name may have only letters,
                           // digits and underscores.
                           return "v" + std::to_string(param.param.version) + "_" +
                                  std::to_string(param.param.sectorSize);
                         });

// The checksums the attributes keep, against the tools computing them from the same bytes.
TEST(ZFileAttributes, CRC32AndMD5MatchTheTools) {
  if (!HaveTool("crc32") || !HaveTool("md5sum")) GTEST_SKIP() << "crc32 or md5sum missing";
  TempDir dir;
  const std::string path = dir / "sums.vkr";
  Quorvane::Vakra::ArchiveCreateParams params;
  ZFileInitCreateParams(&params);
  std::vector<Case> cases;
  for (const Method& method : kMethods) {
    for (size_t size : {size_t{1}, size_t{5000}, size_t{70000}}) {
      // The sum of size and type serves as the seed, so some are noise: size 1 with type 0x02
      // gives 3, which divides by three.
      cases.push_back({std::string(method.name) + "_" + std::to_string(size), method.flags, method.type,
                       Contents(size, size + method.type)});
    }
  }
  ASSERT_TRUE(WriteCases(path, params, cases));

  std::string files;
  for (size_t i = 0; i < cases.size(); ++i) {
    WriteWholeFile(dir / ("f" + std::to_string(i)), cases[i].contents);
    // The files are passed in the order of the cases, and the tools answer one line per file in
    // that order. The loop below depends on it. The quotes keep the shell from splitting the
    // paths.
    files += " '" + (dir / ("f" + std::to_string(i))) + "'";
  }
  std::istringstream crcs(RunCommand("crc32" + files));
  std::istringstream md5s(RunCommand("md5sum" + files));
  ASSERT_TRUE(WithArchive(path, 0, [&](Archive* archive) {
    for (const Case& c : cases) {
      // Each output line is a checksum and then the path. The path is read and dropped so that
      // both streams move on by one line per case.
      std::string crc, md5, ignored;
      crcs >> crc >> ignored;
      md5s >> md5 >> ignored;
      ZFileHandle* file = nullptr;
      ASSERT_EQ(ZFileOpenFile(archive, c.name.c_str(), 0, &file), 1) << c.name;
      char hex[9];
      // The eight digits keep their leading zeros and are in lower case, as the tool prints them;
      // the ninth byte is for the terminator.
      std::snprintf(hex, sizeof hex, "%08x", ZFileGetFileCRC32(file));
      EXPECT_EQ(hex, crc) << c.name;
      uint8_t digest[16];
      EXPECT_TRUE(ZFileGetFileMD5(file, digest)) << c.name;
      EXPECT_EQ(QuorvaneTest::HexText(digest, sizeof digest), md5) << c.name;
      ZFileCloseFile(file);
    }
  }));
}

}  // namespace
