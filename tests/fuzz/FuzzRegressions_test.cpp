// Replays every committed seed and every input that once crashed a fuzz target
// (tests/fuzz/regressions/<target>/) through its target, so that the normal suite keeps them
// fixed. A target traps on a broken promise, which fails the run.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Archive.h"
#include "IORequest.h"
#include "Listfile.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "fuzz/FuzzTargets.h"
#include "support/ZFileArchives.h"

namespace {

std::vector<std::filesystem::path> Inputs(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path root = std::filesystem::path(QV_TEST_SOURCE_DIR) / "fuzz" / folder;
  if (!std::filesystem::is_directory(root)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

std::vector<uint8_t> Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FuzzRegressions, EverySeedAndEveryFormerCrash) {
  for (const QuorvaneFuzz::Target& target : QuorvaneFuzz::kTargets) {
    std::vector<std::filesystem::path> files = Inputs(std::string("corpus/") + target.name);
    EXPECT_FALSE(files.empty()) << "no seeds for " << target.name;
    for (const auto& file : Inputs(std::string("regressions/") + target.name)) files.push_back(file);
    for (const auto& file : files) {
      SCOPED_TRACE(file.string());
      const std::vector<uint8_t> bytes = Bytes(file);
      EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0);
    }
  }
}

// The archive seeds are worth fuzzing from only while today's reader opens them and finds
// their files.
TEST(FuzzRegressions, ArchiveSeedsOpenAndRead) {
  const auto files = Inputs("corpus/open_archive");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> bytes = Bytes(file);
    ASSERT_GT(bytes.size(), 1u);
    System_Vakra::MemoryBuffer container(bytes.size() - 1);
    std::memcpy(container.Data(), bytes.data() + 1, bytes.size() - 1);
    System_Vakra::FileHandle* stream = nullptr;
    ASSERT_TRUE(System_Vakra::OpenMemoryStream(&stream, &container));
    Quorvane::Vakra::Archive* archive = nullptr;
    ASSERT_TRUE(ZFileOpenArchiveOnStream(stream, "seed.vkr", 0, 0, &archive));
    EXPECT_NE(QuorvaneTest::ReadOrMissing(archive, "readme.txt"), "<missing>");
    EXPECT_NE(QuorvaneTest::ReadOrMissing(archive, "data\\keyed.bin"), "<missing>");
    Quorvane::Vakra::AcquireListfile(archive);
    EXPECT_GE(archive->nameMap.size(), 7u);
    Quorvane::Vakra::ReleaseListfile(archive);
    ZFileCloseArchive(archive);
    ZFileCloseFile(stream);
  }
}
