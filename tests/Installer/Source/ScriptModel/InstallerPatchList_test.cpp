/*
 * Checks how the text of a patch list becomes records that are looked up by MD5 digest. A line
 * holds five fields split by semicolons: the key digest, the source digest and name, then the
 * patch digest and name. A later line with the same key replaces the earlier record, both within
 * one text and across archives loaded into one list. Malformed digests become the all-zero key
 * instead of an error.
 */
#include "ScriptModel/InstallerPatchList.h"

#include <gtest/gtest.h>

#include <string>

#include "Quorvane/Vakra/ZFile.h"
#include "support/HexText.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

// The same digest in both letter cases, used to show that case does not matter in keys.
const char* const kUpper = "00112233445566778899AABBCCDDEEFF";
const char* const kLower = "00112233445566778899aabbccddeeff";

MD5Digest Digest(const std::string& hex) {
  MD5Digest d;
  return ParseMD5Hex(d, Quorvane::STL::String(hex.c_str()));
}

std::string Hex(const MD5Digest& d) { return QuorvaneTest::HexText(d.data(), d.size()); }

const MD5Digest kZero{};

TEST(InstallerPatchList, DigestFields) {
  EXPECT_EQ(Hex(Digest(kUpper)), kLower);
  EXPECT_EQ(Digest(kUpper), Digest(kLower));
  // Any length other than 32 gives the all-zero digest as a whole; no part of the text is used.
  EXPECT_EQ(Digest(std::string(kUpper).substr(1)), kZero);  // 31 characters
  EXPECT_EQ(Digest(std::string(kUpper) + "0"), kZero);      // 33
  // With the right length, a character that is no hex digit counts as 0, so "zz" gives the byte
  // 00.
  EXPECT_EQ(Hex(Digest("zz112233445566778899aabbccddeeff")), "00112233445566778899aabbccddeeff");
}

TEST(InstallerPatchList, LinesBecomeRecords) {
  // The line ends are mixed on purpose: "\r\n", "\n" and a lone "\r" each end a line, and the last
  // line has none. Text after the fifth field is dropped.
  const std::string text = std::string(kUpper) + ";ffeeddccbbaa99887766554433221100;Data\\old.dbc;" +
                           "0123456789abcdef0123456789abcdef;Patches\\new.dbc;ignored\r\n" +
                           " \n" +                                  // one character: skipped
                           "  \r" +                                 // two blanks: the all-zero key
                           "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;;;;whole.bin\n" +
                           kLower + ";;;;second wins\n" +
                           "short;x;name";                           // malformed: the all-zero key
  InstallerPatchList list;
  EXPECT_FALSE(ParseInstallerPatchList(list, text.data(), static_cast<uint32_t>(text.size())).IsError());
  // Six lines leave three records. One is skipped, the lower-case line replaces the upper-case
  // one, and the "short" line replaces the one made of two blanks, as both have the all-zero key.
  ASSERT_EQ(list.Size(), 3u);

  InstallerPatchRecord record;
  ASSERT_TRUE(FindPatchRecord(list, Digest(kUpper), &record));
  EXPECT_EQ(std::string(record.patchName.c_str()), "second wins");
  // The whole record was replaced: the source digest of the first line is gone, not kept beside
  // the new patch name.
  EXPECT_EQ(record.sourceDigest, kZero);

  ASSERT_TRUE(FindPatchRecord(list, Digest(std::string(32, 'a')), &record));
  EXPECT_EQ(record.sourceDigest, kZero);  // a patch that holds the whole file
  EXPECT_EQ(record.patchDigest, kZero);
  EXPECT_EQ(std::string(record.patchName.c_str()), "whole.bin");

  ASSERT_TRUE(FindPatchRecord(list, kZero, &record));
  EXPECT_EQ(std::string(record.sourceName.c_str()), "name");  // the last malformed line

  EXPECT_FALSE(FindPatchRecord(list, Digest(std::string(32, 'b')), &record));
  // The all-zero key is an ordinary key, so an empty list does not find it.
  EXPECT_FALSE(FindPatchRecord(InstallerPatchList(), kZero, &record));
}

TEST(InstallerPatchList, LoadedFromEachPatchArchive) {
  QuorvaneTest::TempDir dir;
  const std::string first = dir / "patch-1.VKR";
  const std::string second = dir / "patch-2.VKR";
  const std::string none = dir / "patch-3.VKR";
  ASSERT_TRUE(QuorvaneTest::MakeArchive(
      first, {{"installerpatch.lst", std::string(kLower) + ";ffeeddccbbaa99887766554433221100;old;" + kLower +
                                         ";from first\n" + std::string(32, 'c') + ";;;;c\n"}}));
  ASSERT_TRUE(QuorvaneTest::MakeArchive(second, {{"installerpatch.lst", std::string(kUpper) + ";;;;from second"}}));
  ASSERT_TRUE(QuorvaneTest::MakeArchive(none, {{"other.txt", "x"}}));

  InstallerPatchList list;
  // The order matters: both archives hold the same key, and the one loaded last must win.
  for (const std::string* path : {&first, &second}) {
    ASSERT_TRUE(QuorvaneTest::WithArchive(*path, 0, [&](Quorvane::Vakra::Archive* archive) {
      EXPECT_FALSE(LoadInstallerPatchList(list, archive).IsError());
    }));
  }
  // The two archives hold three lines, but two of them share a key written in different case.
  ASSERT_EQ(list.Size(), 2u);
  InstallerPatchRecord record;
  ASSERT_TRUE(FindPatchRecord(list, Digest(kLower), &record));
  EXPECT_EQ(std::string(record.patchName.c_str()), "from second");

  // An archive without a list reports the reader's error and changes nothing.
  ASSERT_TRUE(QuorvaneTest::WithArchive(none, 0, [&](Quorvane::Vakra::Archive* archive) {
    const InstallerStatus status = LoadInstallerPatchList(list, archive);
    EXPECT_EQ(status.level, InstallerStatus::kError);
    EXPECT_NE(std::string(status.text.c_str()).find("(VKRFile::OpenFromArchive)"), std::string::npos) << status.text;
  }));
  // Still the two records from before, so a failed load neither clears the list nor adds to it.
  EXPECT_EQ(list.Size(), 2u);
}

}  // namespace
