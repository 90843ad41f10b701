// Patches by type: BSDIFF40 kinds made by Debian's `bsdiff` must give what `bspatch` gives, Ogg
// patches what `oggdec` gives; everything that is neither a patch nor applicable says why.
#include "Repack/HXUpdate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ScriptModel/SymbolTables.h"
#include "Sample/OggSamples.h"
#include "Sample/PatchForms.h"
#include "support/TempDir.h"

namespace {

namespace Forms = QuorvaneSample::PatchForms;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::RunCommand;
using QuorvaneTest::WriteWholeFile;

// The pointer borrows the string's buffer, so the string must outlive the call and stay unchanged.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }
// Built from pointer and length, so zero bytes inside the output are kept.
std::string Str(const HXUpdate::Output& out) { return std::string(reinterpret_cast<const char*>(out.Data()), out.Size()); }
bool Has(const InstallerStatus& status, const std::string& part) {
  return std::string(status.text.c_str()).find(part) != std::string::npos;
}

class HXUpdateTest : public ::testing::Test {
 protected:
  // Fixes the two localized texts that the error checks compare literally, whatever an earlier
  // test defined.
  void SetUp() override {
    GetInstallerLocalization().Clear();
    GetInstallerLocalization().Define("ErrorApplyingPatch%s", "Error applying the patch to %s.");
    GetInstallerLocalization().Define("ContactTechSupport", "Please contact support.");
  }
  void TearDown() override { GetInstallerLocalization().Clear(); }

  // ExpectPatchError looks for this file name, so the two must change together.
  static InstallerStatus Apply(const std::string& source, const std::string& patch, HXUpdate::Output& out) {
    return HXUpdate::ApplyPatch("Data/file.bin", Bytes(source), Size(source), Bytes(patch), Size(patch), out);
  }
  static void ExpectPatchError(const InstallerStatus& status) {
    EXPECT_EQ(status.level, InstallerStatus::kError) << status.text;
    EXPECT_EQ(status.action.code, Action::kFileError);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(status.text.c_str()).rfind("Error applying the patch to Data/file.bin. ", 0), 0u) << status.text;
  }
  QuorvaneTest::TempDir dir;
};

TEST_F(HXUpdateTest, BsdiffPatchesInEveryFormGiveWhatBspatchGives) {
  if (!QuorvaneTest::HaveTool("bsdiff") || !QuorvaneTest::HaveTool("bspatch")) GTEST_SKIP() << "bsdiff missing";
  std::string source;
  for (int i = 0; i < 4000; ++i) source += "record " + std::to_string(i * 7) + " of the item table\n";
  std::string target = source;
  // Three characters become four, so each edit also shifts everything after it by one byte, and
  // the delta needs more than differences in place.
  for (size_t at = 50; at + 10 < target.size(); at += 1201) target.replace(at, 3, "NEW!");
  // 5000 zero bytes that occur nowhere in the source, which the patch has to carry as new data.
  target.insert(target.size() / 3, std::string(5000, '\0'));
  WriteWholeFile(dir / "old", source);
  WriteWholeFile(dir / "new", target);
  int rc = -1;
  RunCommand("bsdiff " + (dir / "old") + " " + (dir / "new") + " " + (dir / "patch"), &rc);
  ASSERT_EQ(rc, 0);
  RunCommand("bspatch " + (dir / "old") + " " + (dir / "out") + " " + (dir / "patch"), &rc);
  ASSERT_EQ(rc, 0);
  const std::string expected = ReadWholeFile(dir / "out");
  // Makes sure that the reference tools round-trip before their result is used to judge
  // ApplyPatch.
  ASSERT_EQ(expected, target);

  for (Forms::Form form : Forms::kAllForms) {
    const std::string patch = Forms::Convert(ReadWholeFile(dir / "patch"), source, expected, form);
    ASSERT_FALSE(patch.empty());
    EXPECT_TRUE(HXUpdate::PatchNeedsSource(Bytes(patch), Size(patch))) << Forms::FormName(form);
    HXUpdate::Output out;
    // Ten leftover bytes: a result that was appended, or that kept the old size, would not match.
    out.Resize(10);
    InstallerStatus status = Apply(source, patch, out);
    EXPECT_EQ(status.level, InstallerStatus::kOk) << Forms::FormName(form) << ": " << status.text;
    EXPECT_TRUE(Str(out) == expected) << Forms::FormName(form);

    // Another source: refused at verification, with the checksum's reason between the two texts.
    std::string other = source;
    // One flipped bit at the same length, so the size cannot give the wrong source away and the
    // checksum has to.
    other[100] ^= 1;
    status = Apply(other, patch, out);
    ExpectPatchError(status);
    EXPECT_TRUE(Has(status, "mismatch: expected 0x")) << status.text;
    EXPECT_TRUE(Has(status, "(PTCApply_BSDiff failed.) Please contact support. (HXUpdate::PTCApply)")) << status.text;
  }
}

TEST_F(HXUpdateTest, DataThatIsNoPatchIsTheWholeFile) {
  // Empty, shorter than a header and longer than one: neither lack of length nor plenty of it
  // makes data a patch.
  for (const std::string& data : {std::string(), std::string("short"), std::string(200, 'x')}) {
    HXUpdate::Output out;
    InstallerStatus status = Apply("ignored", data, out);
    EXPECT_EQ(status.level, InstallerStatus::kOk) << status.text;
    EXPECT_TRUE(Str(out) == data);
    EXPECT_FALSE(HXUpdate::PatchNeedsSource(Bytes(data), Size(data)));
  }
}

TEST_F(HXUpdateTest, DamagedPatchesFailInsteadOfBeingInstalled) {
  const Forms::Facts facts = Forms::FactsOf("source", "target");
  std::string wrongVersion = Forms::MakeLegacyPatch(2, facts, "payload");
  wrongVersion[2] = 9;
  std::string wrongType = Forms::MakeLegacyPatch(8, facts, "payload");
  // Cut after 56 bytes, which keeps the header and the 40 bytes behind it but loses the transform;
  // the next one stops after the first 16 bytes.
  std::string noTransform = Forms::MakeV2Patch("BSDP", facts, "").substr(0, 16 + 40);
  std::string noMD5 = Forms::MakeV2Patch("BSDP", facts, "").substr(0, 16);
  for (const std::string& patch : {wrongVersion, wrongType, noTransform, noMD5}) {
    HXUpdate::Output out;
    InstallerStatus status = Apply("source", patch, out);
    ExpectPatchError(status);
    // This suffix, unlike the (HXUpdate::PTCApply) of a failed verification, shows that the patch
    // was turned down by ApplyPatch itself.
    EXPECT_TRUE(Has(status, "(HXUpdate::ApplyPatch)")) << status.text;
  }
}

TEST_F(HXUpdateTest, TransformTypesWithoutADelta) {
  const std::string source = "the old file";
  const std::string carried = "the complete new file";
  Forms::Facts facts = Forms::FactsOf(source, carried);

  HXUpdate::Output out;
  std::string copy = Forms::MakeLegacyPatch(1, facts, carried);
  EXPECT_FALSE(HXUpdate::PatchNeedsSource(Bytes(copy), Size(copy)));
  // A null source of size 0 is allowed here because PatchNeedsSource has just said that none is
  // needed.
  InstallerStatus status = HXUpdate::ApplyPatch("Data/file.bin", nullptr, 0, Bytes(copy), Size(copy), out);
  EXPECT_EQ(status.level, InstallerStatus::kOk) << status.text;
  EXPECT_TRUE(Str(out) == carried);

  // A carried file shorter than the target size is damaged; nothing past its end is read.
  std::string shortCopy = Forms::MakeLegacyPatch(1, facts, carried.substr(0, 5));
  // Asks for the spare capacity to be dropped, so that a read past the end leaves the allocation,
  // where a memory checker can notice it.
  shortCopy.shrink_to_fit();
  ExpectPatchError(Apply(source, shortCopy, out));

  // "COUP" is recognised but never applied: it fails after a passing verification.
  std::string coup = Forms::MakeV2Patch("COUP", facts, "x");
  EXPECT_TRUE(HXUpdate::PatchNeedsSource(Bytes(coup), Size(coup)));
  status = Apply(source, coup, out);
  ExpectPatchError(status);
  // The reason follows the file name directly, with no checksum mismatch in between, so
  // verification had passed.
  EXPECT_TRUE(Has(status, "Data/file.bin. (PTCApply_BSDiff failed.)")) << status.text;

  // An unknown transform word prints as a signed number.
  std::string unknown = Forms::MakeV2Patch("ZZZ\xF0", facts, "x");
  EXPECT_TRUE(HXUpdate::PatchNeedsSource(Bytes(unknown), Size(unknown)));
  status = Apply(source, unknown, out);
  ExpectPatchError(status);
  // The bytes 5A 5A 5A F0 read as a little-endian word are 0xF05A5A5A. The top bit is set, so the
  // signed form is -262514086.
  EXPECT_TRUE(Has(status, "(Unknown patch type: " + std::to_string(static_cast<int32_t>(0xF05A5A5Au)) + ".)"))
      << status.text;

  // A target size of 0 leaves the output as it was.
  Forms::Facts empty = Forms::FactsOf(source, "");
  // The body is only the magic, with nothing to apply; the call still succeeds because the target
  // size of 0 is enough to stop.
  std::string nothing = Forms::MakeV2Patch("BSDP", empty, "BSDIFF40");
  out.Resize(3);
  std::memcpy(out.Data(), "abc", 3);
  status = Apply(source, nothing, out);
  EXPECT_EQ(status.level, InstallerStatus::kOk);
  EXPECT_EQ(Str(out), "abc");
}

TEST_F(HXUpdateTest, OggPatchesDecodeToWhatOggdecGives) {
  if (!QuorvaneTest::HaveTool("oggenc") || !QuorvaneTest::HaveTool("oggdec")) GTEST_SKIP() << "vorbis-tools missing";
  const std::string path = dir / "music.ogg";
  ASSERT_TRUE(QuorvaneSample::EncodeOgg({2, 22050, 30000, false}, 5, path));
  const std::string ogg = ReadWholeFile(path);
  const std::string wav = QuorvaneSample::DecodeWithOggdec(path);
  ASSERT_FALSE(wav.empty());
  // The same Ogg data in both containers: type 16 in the legacy form and the word "CPOG" in the v2
  // form must decode alike.
  for (bool legacy : {true, false}) {
    // The source facts come from an empty string, matching the null source passed to ApplyPatch.
    Forms::Facts facts = Forms::FactsOf("", wav);
    std::string patch = legacy ? Forms::MakeLegacyPatch(16, facts, ogg) : Forms::MakeV2Patch("CPOG", facts, ogg);
    EXPECT_FALSE(HXUpdate::PatchNeedsSource(Bytes(patch), Size(patch)));
    HXUpdate::Output out;
    InstallerStatus status = HXUpdate::ApplyPatch("Sound/music.wav", nullptr, 0, Bytes(patch), Size(patch), out);
    EXPECT_EQ(status.level, InstallerStatus::kOk) << status.text;
    EXPECT_TRUE(Str(out) == wav) << (legacy ? "legacy" : "v2patch");

    // Begins with the Ogg page mark but holds no stream, so the decoder has to refuse it.
    std::string broken = legacy ? Forms::MakeLegacyPatch(16, facts, "OggS but not really Ogg")
                                : Forms::MakeV2Patch("CPOG", facts, "OggS but not really Ogg");
    status = HXUpdate::ApplyPatch("Sound/music.wav", nullptr, 0, Bytes(broken), Size(broken), out);
    EXPECT_EQ(status.level, InstallerStatus::kError);
    // The decoder's text stands at the very start, so it is passed on without the "Error applying
    // the patch" wording that other failures get.
    EXPECT_EQ(std::string(status.text.c_str()).rfind("Couldn't decompress Ogg data: ", 0), 0u) << status.text;
  }
}

}  // namespace
