// Replays every committed seed and every input that once crashed a fuzz target
// (tests/fuzz/regressions/<target>/) through its target, so that the normal suite keeps them
// fixed. A target traps on a broken promise, which fails the run. The archive seeds are checked
// to be worth fuzzing from: today's reader opens them, finds their files, authenticates the
// signed ones and reads the patched files of the patch pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "Archive.h"
#include "IORequest.h"
#include "Listfile.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileAuthenticate.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"
#include "support/ZFileArchives.h"

namespace {

// A missing folder gives an empty list instead of an error, so a target without a regressions
// folder is fine, and the caller must itself refuse an empty corpus. The search does not descend
// into subfolders, and the order of the files is unspecified.
std::vector<std::filesystem::path> Inputs(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path root = std::filesystem::path(QV_TEST_SOURCE_DIR) / "fuzz" / folder;
  if (!std::filesystem::is_directory(root)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

std::string Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Folds from the last byte to the first: the bytes 02 01 give 1, then 1 * 256 + 2 = 258. An empty
// view gives 0.
size_t LittleEndian(std::string_view bytes) {
  size_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

// A container of the seeds opened from memory as the target opens it.
class SeedArchive {
 public:
  // The bytes are copied into the object's own buffer, so the view passed in may go away
  // afterwards, while the stream and the archive read from bytes_ for as long as the object lives.
  SeedArchive(std::string_view bytes, const char* name, int32_t priority) : bytes_(bytes.size()) {
    std::memcpy(bytes_.Data(), bytes.data(), bytes.size());
    EXPECT_TRUE(System_Vakra::OpenMemoryStream(&stream_, &bytes_));
    EXPECT_TRUE(ZFileOpenArchiveOnStream(stream_, name, priority, 0, &archive_)) << name;
  }
  // The archive goes before the stream it was opened on, and bytes_, a member, is destroyed after
  // both. The null test covers an archive that did not open.
  ~SeedArchive() {
    if (archive_ != nullptr) ZFileCloseArchive(archive_);
    ZFileCloseFile(stream_);
  }
  Quorvane::Vakra::Archive* Get() const { return archive_; }

 private:
  System_Vakra::MemoryBuffer bytes_;
  System_Vakra::FileHandle* stream_ = nullptr;
  Quorvane::Vakra::Archive* archive_ = nullptr;
};

}  // namespace

TEST(FuzzRegressions, EverySeedAndEveryFormerCrash) {
  for (const QuorvaneFuzz::Target& target : QuorvaneFuzz::kTargets) {
    std::vector<std::filesystem::path> files = Inputs(std::string("corpus/") + target.name);
    // An empty corpus fails here, as the loop below would otherwise pass without having run
    // anything. The regressions are added after this check, so they cannot hide missing seeds.
    EXPECT_FALSE(files.empty()) << "no seeds for " << target.name;
    for (const auto& file : Inputs(std::string("regressions/") + target.name)) files.push_back(file);
    for (const auto& file : files) {
      SCOPED_TRACE(file.string());
      const std::string bytes = Bytes(file);
      EXPECT_EQ(QuorvaneFuzz::RunInScratch(target.run, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
      // Checked after each input, so that files left behind are blamed on the input that left them
      // and cannot affect the next one.
      EXPECT_TRUE(std::filesystem::is_empty(QuorvaneFuzz::ScratchFolder()));
    }
  }
}

TEST(FuzzRegressions, ArchiveSeedsOpenAndRead) {
  const auto files = Inputs("corpus/open_archive");
  ASSERT_FALSE(files.empty());
  int signedSeeds = 0;
  int patchPairs = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::string bytes = Bytes(file);
    ASSERT_GT(bytes.size(), 1u);
    const uint8_t mode = static_cast<uint8_t>(bytes[0]);
    std::string_view rest(bytes);
    rest.remove_prefix(1);
    std::string_view modulus, exponent;
    // The key comes before the container in the input, so it is cut off first. The modulus and the
    // exponent remain views into bytes, which outlives them.
    if ((mode & QuorvaneFuzz::kOpenModeKey) != 0) {
      const size_t modulusLength = LittleEndian(rest.substr(0, 2));
      modulus = rest.substr(2, modulusLength);
      rest.remove_prefix(2 + modulusLength);
      const size_t exponentLength = static_cast<uint8_t>(rest[0]);
      exponent = rest.substr(1, exponentLength);
      rest.remove_prefix(1 + exponentLength);
    }
    if ((mode & QuorvaneFuzz::kOpenModePatchPair) != 0) {
      ++patchPairs;
      const size_t baseLength = LittleEndian(rest.substr(0, 4));
      // The patch is opened with priority 1 above the base's 0, and is closed first, being
      // declared last.
      SeedArchive base(rest.substr(4, baseLength), "base.vkr", 0);
      SeedArchive patch(rest.substr(4 + baseLength), "patch.vkr", 1);
      ASSERT_NE(patch.Get(), nullptr);
      std::string patched;
      // No archive is named, so the file is looked up through both open archives. Its 3300 bytes
      // are the patched size: 2000 kept, 500 new and the last 800 of the source; the unpatched
      // base file has 3000.
      EXPECT_TRUE(QuorvaneTest::ReadFile(nullptr, "Data\\file.bin", &patched));
      EXPECT_EQ(patched.size(), 3300u);
      continue;
    }
    SeedArchive archive(rest, "seed.vkr", 0);
    ASSERT_NE(archive.Get(), nullptr);
    EXPECT_NE(QuorvaneTest::ReadOrMissing(archive.Get(), "readme.txt"), "<missing>");
    EXPECT_NE(QuorvaneTest::ReadOrMissing(archive.Get(), "data\\keyed.bin"), "<missing>");
    Quorvane::Vakra::AcquireListfile(archive.Get());
    // The writer puts seven files into each of these archives, so fewer names mean that the
    // listfile was not read whole.
    EXPECT_GE(archive.Get()->nameMap.size(), 7u);
    Quorvane::Vakra::ReleaseListfile(archive.Get());
    if (!modulus.empty()) {
      ++signedSeeds;
      uint32_t code = 0;
      EXPECT_TRUE(ZFileAuthenticateArchiveEx(archive.Get(), &code, reinterpret_cast<const uint8_t*>(modulus.data()),
                                             static_cast<uint32_t>(modulus.size()),
                                             reinterpret_cast<const uint8_t*>(exponent.data()),
                                             static_cast<uint32_t>(exponent.size()), nullptr));
      EXPECT_EQ(code, ZFILE_AUTH_AUTHENTIC);
    }
  }
  // Without these two counts the test would still pass if the corpus lost its signed seeds or its
  // patch pairs, since their checks run only when such a seed turns up.
  EXPECT_GT(signedSeeds, 0);
  EXPECT_GT(patchPairs, 0);
}
