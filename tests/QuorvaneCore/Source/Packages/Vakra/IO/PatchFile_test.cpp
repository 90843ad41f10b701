// Patch entries through the archive API: patches made by Debian's `bsdiff` (converted by the
// test tool) are written as patch entries and read back as the patched file, whole and in random
// partial reads, also through a chain of two patches; a patch that does not fit its base, or is
// damaged, fails the read and never gives its bytes as data; written entries carry their header
// and describe the patched file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Hash.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "IOStream.h"
#include "Quorvane/Vakra/PatchFile.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileCopy.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "Sample/PatchForms.h"
#include "support/RandomData.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

using namespace QuorvaneTest;
using Quorvane::Vakra::Archive;
namespace Forms = QuorvaneSample::PatchForms;

namespace {

constexpr uint32_t kPatchEntry = 0x100000;
constexpr uint32_t kCompressed = 0x200;
constexpr uint32_t kRawPatches = 0x2000;
constexpr uint32_t kOpenSerialized = 0x20;
constexpr uint32_t kOpenDetectNow = 0x2000;
constexpr uint32_t kKeepCRC32AndMD5 = 5;

struct HookCall {
  std::string bytes;
  std::string name;
};
std::vector<HookCall> gHookCalls;
int gApplies = 0;

void RecordPatchedFile(const uint8_t* bytes, uint64_t size, System_Vakra::FileHandle* stream) {
  gHookCalls.push_back({std::string(reinterpret_cast<const char*>(bytes), size), ZFileGetStreamName(stream)});
}

bool CountingApply(const uint8_t* patch, uint32_t patchSize, uint8_t* target, uint32_t targetSize,
                   const uint8_t* base, uint32_t baseSize, uint32_t baseCRC32) {
  ++gApplies;
  return Quorvane::Vakra::ApplyPatchData(patch, patchSize, target, targetSize, base, baseSize, baseCRC32);
}

std::string MD5Of(const std::string& bytes) {
  uint8_t digest[16];
  Quorvane::Hash::MD5(digest, bytes.data(), bytes.size());
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Large contents compared without printing them: sizes and the first offset that differs.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return testing::AssertionFailure() << (actual == "<failed>" ? "the read failed" : "contents differ") << ": "
                                     << actual.size() << " bytes against " << expected.size()
                                     << " expected, first difference at " << at;
}

// A program-like file and two later versions of it.
std::string Version0() {
  std::string out = RandomBytes(120000, 7);
  for (size_t at = 0; at + 64 < out.size(); at += 300) std::memset(&out[at], 0, 64);
  return out;
}

std::string Edited(std::string bytes, unsigned seed) {
  std::mt19937 random(seed);
  for (int i = 0; i < 60; ++i) bytes[random() % bytes.size()] ^= 0x5A;
  bytes.insert(bytes.size() / 3, RandomBytes(3000, seed));
  bytes.erase(bytes.size() / 2, 1000);
  return bytes;
}

// A short file built from many 8-byte pieces of the source: its patch data is larger than the
// file itself and spans more sectors.
std::string Pieces(const std::string& source, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < 16000) out += source.substr(random() % (source.size() - 8), 8);
  return out;
}

class PatchFileTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("bsdiff")) GTEST_SKIP() << "Debian's bsdiff is not installed";
    gHookCalls.clear();
    gApplies = 0;
    Quorvane::Vakra::SetPatchedFileHook(&RecordPatchedFile);
    Quorvane::Vakra::SetPatchApplyFunction(&CountingApply);
    ZFileInitCreateParams(&params_);
    params_.sectorSize = 4096;
  }

  void TearDown() override {
    Quorvane::Vakra::SetPatchedFileHook(nullptr);
    Quorvane::Vakra::SetPatchApplyFunction(nullptr);
    CloseAll();
  }

  // The new-format patch that turns from into to.
  std::string MakePatch(const std::string& from, const std::string& to, Forms::Form form) {
    WriteWholeFile(dir_ / "old", from);
    WriteWholeFile(dir_ / "new", to);
    int status = -1;
    RunCommand("bsdiff " + (dir_ / "old") + " " + (dir_ / "new") + " " + (dir_ / "patch"), &status);
    EXPECT_EQ(status, 0);
    const std::string patch = Forms::Convert(ReadWholeFile(dir_ / "patch"), from, to, form);
    EXPECT_FALSE(patch.empty());
    return patch;
  }

  // An archive holding the files, keeping MD5s so that bases can be found by their content.
  void Make(const std::string& name, const std::vector<ArchiveFile>& files) {
    Archive* archive = nullptr;
    ASSERT_TRUE(ZFileCreateArchive((dir_ / name).c_str(), 0, 0, &archive, &params_));
    ASSERT_TRUE(ZFileSetChecksumFlags(archive, kKeepCRC32AndMD5));
    for (const ArchiveFile& file : files) EXPECT_TRUE(AddFile(archive, file.name, file.contents, file.flags)) << file.name;
    ASSERT_TRUE(ZFileCloseArchive(archive));
  }

  Archive* Open(const std::string& name, int32_t priority, uint32_t flags = 0) {
    Archive* archive = nullptr;
    EXPECT_TRUE(ZFileOpenArchive((dir_ / name).c_str(), priority, flags, &archive)) << name;
    if (archive != nullptr) open_.push_back(archive);
    return archive;
  }

  void CloseAll() {
    while (!open_.empty()) {
      ZFileCloseArchive(open_.back());
      open_.pop_back();
    }
  }

  TempDir dir_;
  Quorvane::Vakra::ArchiveCreateParams params_{};
  std::vector<Archive*> open_;
};

// The whole file in one read; "<failed>" when it cannot be opened or read.
std::string ReadWhole(Archive* archive, const std::string& name) {
  std::string contents;
  return ReadFile(archive, name, &contents) ? contents : std::string("<failed>");
}

// Random ranges of the open file, compared with the expected bytes; the number that differ.
int CompareRandomRanges(ZFileHandle* file, const std::string& expected, unsigned seed) {
  std::mt19937 random(seed);
  int wrong = 0;
  for (int i = 0; i < 100; ++i) {
    const uint32_t offset = random() % static_cast<uint32_t>(expected.size());
    const uint32_t count = random() % 5000 + 1;
    std::string bytes(count, '\0');
    uint32_t read = 0;
    ZFileSetFilePointer(file, static_cast<int32_t>(offset), nullptr, 0);
    const bool ok = ZFileReadFile(file, bytes.data(), count, &read);
    // A range that runs past the end is cut there.
    const std::string want = expected.substr(offset, count);
    if (!ok || read != want.size() || bytes.compare(0, read, want) != 0) ++wrong;
  }
  return wrong;
}

TEST_F(PatchFileTest, PatchEntriesReadAsThePatchedFile) {
  const std::string v0 = Version0();
  const std::string v1 = Edited(v0, 1);
  const std::string pieces = Pieces(v0, 2);
  struct Case {
    const char* name;
    const std::string& target;
    Forms::Form form;
    uint32_t flags;
  };
  const Case cases[] = {
      {"bsdp-stored", v1, Forms::Form::kV2BSDP, kPatchEntry},
      {"bsd0-stored", v1, Forms::Form::kV2BSD0, kPatchEntry},
      {"bsdp-compressed", v1, Forms::Form::kV2BSDP, kPatchEntry | kCompressed},
      {"bsd0-compressed", v1, Forms::Form::kV2BSD0, kPatchEntry | kCompressed},
      // More sectors of patch data than of patched file.
      {"pieces-compressed", pieces, Forms::Form::kV2BSDP, kPatchEntry | kCompressed},
  };
  std::vector<ArchiveFile> bases;
  std::vector<ArchiveFile> patches;
  for (const Case& c : cases) {
    bases.push_back({c.name, v0, kCompressed});
    patches.push_back({c.name, MakePatch(v0, c.target, c.form), c.flags});
  }
  params_.sectorSize = 512;
  ASSERT_GT(patches.back().contents.size(), pieces.size() + 2 * params_.sectorSize);
  Make("base.vkr", bases);
  Make("patch.vkr", patches);
  Open("base.vkr", 0);
  Open("patch.vkr", 1);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gHookCalls.clear();
    gApplies = 0;
    EXPECT_TRUE(SameBytes(ReadWhole(nullptr, c.name), c.target));
    EXPECT_EQ(gApplies, 1);
    ASSERT_EQ(gHookCalls.size(), 1u);
    EXPECT_TRUE(SameBytes(gHookCalls[0].bytes, c.target));
    EXPECT_EQ(gHookCalls[0].name, c.name);

    // Partial reads build the patched file once and serve every later range from it.
    ZFileHandle* file = nullptr;
    ASSERT_EQ(ZFileOpenFile(nullptr, c.name, 0, &file), 1);
    EXPECT_EQ(ZFileGetFileSize(file), c.target.size());
    char first[10];
    char second[10];
    uint32_t read = 0;
    ASSERT_TRUE(ZFileReadFile(file, first, sizeof first, &read));
    ASSERT_TRUE(ZFileReadFile(file, second, sizeof second, &read));
    EXPECT_EQ(std::string(first, 10) + std::string(second, 10), c.target.substr(0, 20));
    EXPECT_EQ(CompareRandomRanges(file, c.target, 3), 0);
    EXPECT_EQ(gApplies, 2);
    EXPECT_EQ(gHookCalls.size(), 2u);
    // At the end: nothing more, and nothing past it.
    EXPECT_EQ(ZFileSetFilePointer(file, 0, nullptr, 2), c.target.size());
    EXPECT_TRUE(ZFileReadFile(file, first, sizeof first, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(System_Vakra::IOStream::ReadAt(file, first, c.target.size() + 1, 1, &read));
    ZFileCloseFile(file);
  }
}

TEST_F(PatchFileTest, ChainOfTwoPatchesAppliesDeepestFirst) {
  const std::string v0 = Version0();
  const std::string v1 = Edited(v0, 4);
  const std::string v2 = Edited(v1, 5);
  Make("base.vkr", {{"Data\\file.bin", v0, kCompressed}});
  Make("patch1.vkr", {{"Data\\file.bin", MakePatch(v0, v1, Forms::Form::kV2BSD0), kPatchEntry | kCompressed}});
  Make("patch2.vkr", {{"Data\\file.bin", MakePatch(v1, v2, Forms::Form::kV2BSDP), kPatchEntry}});
  Open("base.vkr", 0);
  Archive* first = Open("patch1.vkr", 1);
  Open("patch2.vkr", 2);

  EXPECT_TRUE(SameBytes(ReadWhole(nullptr, "Data\\file.bin"), v2));
  EXPECT_EQ(gApplies, 2);
  // Only the file the read asked for reaches the hook, not the intermediate version.
  ASSERT_EQ(gHookCalls.size(), 1u);
  EXPECT_TRUE(SameBytes(gHookCalls[0].bytes, v2));

  ZFileHandle* file = nullptr;
  ASSERT_EQ(ZFileOpenFile(nullptr, "Data\\file.bin", 0, &file), 1);
  EXPECT_EQ(CompareRandomRanges(file, v2, 6), 0);
  EXPECT_EQ(gApplies, 4);
  ZFileCloseFile(file);

  // The first patch's archive alone reads as the first version.
  EXPECT_TRUE(SameBytes(ReadWhole(first, "Data\\file.bin"), v1));
}

TEST_F(PatchFileTest, PatchesFoundThroughAViewFindTheirBaseBelowTheView) {
  const std::string v0 = Version0();
  const std::string v1 = Edited(v0, 13);
  Make("base.vkr", {{"file", v0, kCompressed}});
  Make("update.vkr", {{"enUS\\file", MakePatch(v0, v1, Forms::Form::kV2BSD0), kPatchEntry | kCompressed}});
  Open("base.vkr", 0);
  Archive* update = Open("update.vkr", 1);
  Archive* above = nullptr;
  Archive* below = nullptr;
  ASSERT_TRUE(ZFileOpenArchiveView(update, "enUS", 2, &above));
  open_.push_back(above);
  ASSERT_TRUE(ZFileOpenArchiveView(update, "enUS", -1, &below));
  open_.push_back(below);
  EXPECT_TRUE(SameBytes(ReadWhole(above, "file"), v1));
  // Nothing lies below the lower view, though the update archive itself is above the base.
  EXPECT_EQ(ReadWhole(below, "file"), "<failed>");
}

TEST_F(PatchFileTest, PatchesThatDoNotFitTheirBaseFail) {
  const std::string v0 = Version0();
  const std::string v1 = Edited(v0, 8);
  const std::string patch = MakePatch(v0, v1, Forms::Form::kV2BSDP);
  // The patch data's byte at this offset lies inside the diff block.
  const size_t diffByte = 16 + 40 + 12 + 32 + 12 * 3 + 100;
  struct Case {
    const char* name;
    std::string baseContent;  // empty: no base archive is open
    int32_t basePriority;
    // Damage to the stored patch entry: offset from its header and the bytes put there.
    size_t damageAt;
    std::string damage;
  };
  const Case cases[] = {
      {"base with other content", Edited(v0, 9), 0, 0, ""},
      {"no base", "", 0, 0, ""},
      {"base above the patch", v0, 2, 0, ""},
      {"damaged diff byte", v0, 0, 28 + diffByte, std::string(1, static_cast<char>(patch[diffByte] ^ 1))},
      {"patch size past its data", v0, 0, 8, std::string("\xFF\xFF\x00\x00", 4)},
      {"header without patch data", v0, 0, 8, std::string(4, '\0')},
      {"no MD5 chunk", v0, 0, 28 + 16, "XXXX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gHookCalls.clear();
    if (!c.baseContent.empty()) Make("base.vkr", {{"file", c.baseContent, kCompressed}});
    Make("patch.vkr", {{"file", patch, kPatchEntry}});
    if (!c.damage.empty()) {
      uint64_t header = 0;
      ASSERT_TRUE(WithArchive(dir_ / "patch.vkr", 0, [&](Archive* archive) {
        ZFileHandle* file = nullptr;
        ASSERT_EQ(ZFileOpenFile(archive, "file", 0, &file), 1);
        header = ZFileGetStoredOffset(file);
        ZFileCloseFile(file);
      }));
      std::string bytes = ReadWholeFile(dir_ / "patch.vkr");
      bytes.replace(header + c.damageAt, c.damage.size(), c.damage);
      WriteWholeFile(dir_ / "patch.vkr", bytes);
    }
    if (!c.baseContent.empty()) Open("base.vkr", c.basePriority);
    Archive* archive = Open("patch.vkr", 1);

    ZFileHandle* file = nullptr;
    ASSERT_EQ(ZFileOpenFile(archive, "file", 0, &file), 1);
    std::string bytes(v1.size(), '\0');
    uint32_t read = 1;
    EXPECT_FALSE(ZFileReadFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &read));
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(ZFileReadFile(file, bytes.data(), 10, &read));
    ZFileCloseFile(file);
    EXPECT_TRUE(gHookCalls.empty());
    CloseAll();
  }
}

TEST_F(PatchFileTest, RawModeServesThePatchData) {
  const std::string v0 = Version0();
  const std::string patch = MakePatch(v0, Edited(v0, 10), Forms::Form::kV2BSD0);
  Make("patch.vkr", {{"file", patch, kPatchEntry | kCompressed}});
  // No base is open: raw mode never looks for one.
  Archive* archive = Open("patch.vkr", 0, kRawPatches);
  ZFileHandle* file = nullptr;
  ASSERT_EQ(ZFileOpenFile(archive, "file", 0, &file), 1);
  EXPECT_EQ(ZFileGetFileSize(file), patch.size());
  std::string bytes(patch.size(), '\0');
  uint32_t read = 0;
  ASSERT_TRUE(ZFileReadFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &read));
  EXPECT_TRUE(SameBytes(bytes, patch));
  ZFileCloseFile(file);
  EXPECT_TRUE(gHookCalls.empty());
}

TEST_F(PatchFileTest, WrittenPatchEntriesCarryTheirHeader) {
  const std::string v0 = Version0();
  const std::string v1 = Edited(v0, 11);
  const std::string patch = MakePatch(v0, v1, Forms::Form::kV2BSDP);
  const std::string later = RandomBytes(20000, 12);
  Archive* archive = nullptr;
  ASSERT_TRUE(ZFileCreateArchive((dir_ / "patch.vkr").c_str(), 0, 0, &archive, &params_));
  ASSERT_TRUE(ZFileSetChecksumFlags(archive, kKeepCRC32AndMD5));
  // Written in small requests: only the first carries the chunks. The compressed one grows at
  // the data end with its header in front, and the file written after it must not overlap it.
  for (const auto& [name, flags] : {std::pair{"stored", kPatchEntry}, std::pair{"packed", kPatchEntry | kCompressed}}) {
    ZFileHandle* file = nullptr;
    ASSERT_TRUE(ZFileCreateFile(archive, name, static_cast<uint32_t>(patch.size()), flags, &file));
    for (size_t at = 0; at < patch.size(); at += 1000) {
      const auto count = static_cast<uint32_t>(std::min<size_t>(1000, patch.size() - at));
      ASSERT_TRUE(ZFileWriteFile(file, patch.data() + at, count)) << name;
    }
    EXPECT_TRUE(ZFileCloseFile(file));
  }
  ASSERT_TRUE(AddFile(archive, "later", later));

  // Patch data that does not start with its chunks, or whose patch changes nothing, never
  // reaches the archive.
  const std::string noChunks = patch.substr(16 + 40);
  const std::string nothingChanges = MakePatch(v0, v0, Forms::Form::kV2BSDP);
  for (const std::string* refused : {&noChunks, &nothingChanges}) {
    ZFileHandle* file = nullptr;
    ASSERT_TRUE(ZFileCreateFile(archive, "refused", static_cast<uint32_t>(refused->size()), kPatchEntry | 0x1, &file));
    EXPECT_FALSE(ZFileWriteFile(file, refused->data(), static_cast<uint32_t>(refused->size())));
    ZFileCloseFile(file);
  }
  ASSERT_TRUE(ZFileCloseArchive(archive));

  archive = Open("patch.vkr", 0);
  const std::string container = ReadWholeFile(dir_ / "patch.vkr");
  for (const char* name : {"stored", "packed"}) {
    SCOPED_TRACE(name);
    ZFileHandle* file = nullptr;
    ASSERT_EQ(ZFileOpenFile(archive, name, 0, &file), 1);
    // The row describes the patched file; the stored bytes are the header and the patch data.
    EXPECT_EQ(ZFileGetFileSize(file), v1.size());
    uint8_t md5[16];
    ASSERT_TRUE(ZFileGetFileMD5(file, md5));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(md5), 16), MD5Of(v1));
    const uint64_t header = ZFileGetStoredOffset(file);
    const uint64_t storedSize = ZFileGetStoredSize(file);
    ZFileCloseFile(file);
    const std::string stored = container.substr(header, storedSize);
    EXPECT_EQ(Quorvane::Bytes::LoadLE32(stored.data()), 28u);
    EXPECT_EQ(Quorvane::Bytes::LoadLE32(stored.data() + 4), 0x80000000u);
    EXPECT_EQ(Quorvane::Bytes::LoadLE32(stored.data() + 8), patch.size());
    EXPECT_EQ(stored.substr(12, 16), MD5Of(patch));
    if (std::string(name) == "stored") {
      EXPECT_TRUE(SameBytes(stored.substr(28), patch));
    }
  }
  CloseAll();

  // With its base below, each reads as the patched file.
  Make("base.vkr", {{"stored", v0, kCompressed}});
  Open("base.vkr", 0);
  Open("patch.vkr", 1);
  EXPECT_TRUE(SameBytes(ReadWhole(nullptr, "stored"), v1));
  EXPECT_TRUE(SameBytes(ReadWhole(nullptr, "packed"), v1));
  EXPECT_TRUE(SameBytes(ReadWhole(nullptr, "later"), later));
}

// The stored bytes of an entry as its container holds them; "<failed>" when it cannot be opened.
std::string StoredBytes(Archive* archive, const std::string& path, const std::string& name) {
  ZFileHandle* file = nullptr;
  if (ZFileOpenFile(archive, name.c_str(), 0, &file) != 1) return "<failed>";
  const uint64_t offset = ZFileGetStoredOffset(file);
  const uint64_t size = ZFileGetStoredSize(file);
  ZFileCloseFile(file);
  return ReadWholeFile(path).substr(offset, size);
}

TEST_F(PatchFileTest, FastCopiesOfPatchEntriesKeepTheirHeaderAfterReads) {
  const std::string v0 = Version0();
  const std::string v1 = Edited(v0, 14);
  const std::string patch = MakePatch(v0, v1, Forms::Form::kV2BSDP);
  Make("base.vkr", {{"stored", v0, kCompressed}, {"packed", v0, kCompressed}});
  Make("patch.vkr", {{"stored", patch, kPatchEntry}, {"packed", patch, kPatchEntry | kCompressed}});
  Archive* copy = nullptr;
  ASSERT_TRUE(ZFileCreateArchive((dir_ / "copy.vkr").c_str(), 0, 0, &copy, &params_));
  Open("base.vkr", 0);
  Archive* patches = Open("patch.vkr", 1);
  for (const char* name : {"stored", "packed"}) {
    SCOPED_TRACE(name);
    // Reading first moves the stream's view past the patch header; the copy must not follow it.
    ZFileHandle* file = nullptr;
    ASSERT_EQ(ZFileOpenFile(patches, name, 0, &file), 1);
    std::string bytes(v1.size(), '\0');
    uint32_t read = 0;
    ASSERT_TRUE(ZFileReadFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &read));
    EXPECT_TRUE(SameBytes(bytes, v1));
    EXPECT_TRUE(ZFileCopyFile(file, copy, name, 0, 0, 0));
    ZFileCloseFile(file);
  }
  ASSERT_TRUE(ZFileCloseArchive(copy));
  CloseAll();

  Archive* source = Open("patch.vkr", 0);
  Archive* copied = Open("copy.vkr", 1);
  for (const char* name : {"stored", "packed"}) {
    SCOPED_TRACE(name);
    const std::string original = StoredBytes(source, dir_ / "patch.vkr", name);
    ASSERT_GT(original.size(), 28u);
    EXPECT_TRUE(SameBytes(StoredBytes(copied, dir_ / "copy.vkr", name), original));
  }
  CloseAll();
  // The copy reads as the same patched file over the same base.
  Open("base.vkr", 0);
  Open("copy.vkr", 1);
  EXPECT_TRUE(SameBytes(ReadWhole(nullptr, "stored"), v1));
  EXPECT_TRUE(SameBytes(ReadWhole(nullptr, "packed"), v1));
}

// Detection opens the stream again on the patch stack; the serialised stream keeps one mutex
// (the leak check at exit sees a second one).
TEST_F(PatchFileTest, SerializedPatchEntriesReadAsThePatchedFile) {
  const std::string v0 = Version0();
  const std::string v1 = Edited(v0, 15);
  Make("base.vkr", {{"file", v0, kCompressed}});
  Make("patch.vkr", {{"file", MakePatch(v0, v1, Forms::Form::kV2BSD0), kPatchEntry | kCompressed}});
  Open("base.vkr", 0);
  Open("patch.vkr", 1);
  for (const uint32_t flags : {kOpenSerialized, kOpenSerialized | kOpenDetectNow}) {
    SCOPED_TRACE(flags);
    ZFileHandle* file = nullptr;
    ASSERT_EQ(ZFileOpenFile(nullptr, "file", flags, &file), 1);
    EXPECT_EQ(ZFileGetFileSize(file), v1.size());
    EXPECT_EQ(CompareRandomRanges(file, v1, 16), 0);
    ZFileCloseFile(file);
  }
}

}  // namespace
