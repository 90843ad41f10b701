/*
 * Checks the "._" files that keep Finder information and a resource fork beside a data file.
 * Expected bytes are put together by hand from big-endian fields, so the writer and the parser are
 * each measured against the format and not against one another. The tests then climb from parsing
 * and writing to InstallerFile, which edits the fields or opens the fork as a file, and to moves
 * and deletes that take the sidecar along. Throughout, a damaged sidecar must be refused and left
 * as it was.
 */
#include "AppleDoubleSidecar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppleDoubleLayer.h"
#include "Quorvane/Sys/File.h"
#include "ScriptModel/InstallerFile.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

// Appends the high byte first, whatever the machine's own order: 0x00051607 becomes 00 05 16 07.
void Be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}
// High byte first as well, so flags 0x2400 become 24 00.
void Be16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// The AppleDouble version 2 layout written out by hand: magic, version, 16 bytes of filler, the
// entry count, one 12-byte descriptor per entry (id, offset, length), then the entries.
std::string HandBuiltSidecar(const std::string& type, const std::string& creator, uint16_t flags,
                             const std::string& fork) {
  // The header takes 4 + 4 + 16 + 2 = 26 bytes and two descriptors take 24, so data starts at 50.
  // Finder information fills 50 to 81 and the fork starts at 82. The offsets hold only if type and
  // creator are four characters each.
  std::string out;
  Be32(out, 0x00051607);
  Be32(out, 0x00020000);
  out.append(16, '\0');
  Be16(out, 2);
  Be32(out, 9);  // Finder information
  Be32(out, 26 + 24);
  Be32(out, 32);
  Be32(out, 2);  // resource fork
  Be32(out, 26 + 24 + 32);
  Be32(out, static_cast<uint32_t>(fork.size()));
  out += type + creator;
  Be16(out, flags);
  // Pads to the 32 bytes promised in the descriptor: 4 for the type, 4 for the creator, 2 for the
  // flags and these 22.
  out.append(22, '\0');
  out += fork;
  return out;
}

// Packs four ASCII characters with the first in the high byte, so "APPL" is 0x4150504C and is
// stored in reading order by a big-endian writer.
uint32_t Code(const char* four) {
  return static_cast<uint32_t>(four[0]) << 24 | static_cast<uint32_t>(four[1]) << 16 |
         static_cast<uint32_t>(four[2]) << 8 | static_cast<uint32_t>(four[3]);
}

// Copies by range, so zero bytes inside a fork are kept.
std::string AsString(const Quorvane::STL::Vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(AppleDoubleSidecar, WritesAndReadsTheStandardLayout) {
  TempDir dir;
  const std::string file = dir / "Game.app";
  WriteWholeFile(file, "body");
  // The length is given because the fork contains a zero byte, where a plain C string would end.
  // The 0xff checks that high bytes survive too.
  const std::string fork = std::string("rsrc\0fork\xff", 10);

  AppleDoubleSidecar::Contents contents;
  AppleDoubleSidecar::SetType(contents, Code("APPL"));
  AppleDoubleSidecar::SetCreator(contents, Code("KRLM"));
  AppleDoubleSidecar::SetFinderFlags(contents, 0x2400);
  contents.resourceFork.assign(fork.begin(), fork.end());
  ASSERT_TRUE(AppleDoubleSidecar::Write(file.c_str(), contents));

  // The prefix goes before the file name, not before the whole path.
  EXPECT_EQ(AppleDoubleSidecar::PathFor(file.c_str()), (dir / "._Game.app").c_str());
  EXPECT_EQ(ReadWholeFile(dir / "._Game.app"), HandBuiltSidecar("APPL", "KRLM", 0x2400, fork));

  // A sidecar written by hand (here with the fork first and Finder information after it, as
  // other writers lay it out) reads back the same.
  std::string reordered;
  Be32(reordered, 0x00051607);
  Be32(reordered, 0x00020000);
  reordered.append(16, '\0');
  Be16(reordered, 2);
  // The fork comes first here, at 50 with 10 bytes, which puts Finder information at 60. A reader
  // that assumed a fixed order instead of following ids and offsets would fail.
  Be32(reordered, 2);
  Be32(reordered, 50);
  Be32(reordered, static_cast<uint32_t>(fork.size()));
  Be32(reordered, 9);
  Be32(reordered, 50 + static_cast<uint32_t>(fork.size()));
  Be32(reordered, 32);
  reordered += fork;
  reordered += "TEXTttxt";
  Be16(reordered, 0x0100);
  reordered.append(22, '\0');
  WriteWholeFile(dir / "._Game.app", reordered);
  AppleDoubleSidecar::Contents read;
  ASSERT_EQ(AppleDoubleSidecar::Read(file.c_str(), read), AppleDoubleSidecar::ReadResult::kRead);
  EXPECT_EQ(AppleDoubleSidecar::Type(read), Code("TEXT"));
  EXPECT_EQ(AppleDoubleSidecar::Creator(read), Code("ttxt"));
  EXPECT_EQ(AppleDoubleSidecar::FinderFlags(read), 0x0100);
  EXPECT_EQ(AsString(read.resourceFork), fork);

  AppleDoubleSidecar::Contents none;
  // A file with no sidecar is reported as missing, which callers can tell apart from a damaged
  // one.
  EXPECT_EQ(AppleDoubleSidecar::Read((dir / "Other").c_str(), none), AppleDoubleSidecar::ReadResult::kMissing);
}

TEST(AppleDoubleSidecar, DamagedSidecarsAreRefused) {
  // The cases below each spoil one thing in this 86-byte sidecar, whose 4-byte fork starts at 82.
  const std::string good = HandBuiltSidecar("APPL", "KRLM", 1, "fork");
  std::string badMagic = good;
  badMagic[0] = 1;
  std::string pastEnd = good;
  // Byte 49 is the low byte of the fork's length. It goes from 4 to 127, so the fork would end at
  // 209 in 86 bytes of data.
  pastEnd[26 + 12 + 11] = 0x7f;  // fork length runs past the data
  std::string shortInfo = good;
  // Byte 37 is the low byte of the Finder information's length, changed from 32 to 8.
  shortInfo[26 + 11] = 8;  // Finder information shorter than 32 bytes
  std::string manyEntries = good;
  // Byte 24 is the high byte of the entry count. The count becomes 0x7f02, or 32514 descriptors,
  // far more than the data can hold.
  manyEntries[24] = 0x7f;
  // Cutting at 20 ends inside the 26-byte header; cutting at 60 keeps both descriptors but ends
  // inside the Finder information.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated header", good.substr(0, 20)}, {"bad magic", badMagic},       {"entry past the end", pastEnd},
      {"short Finder info", shortInfo},         {"descriptors cut", manyEntries}, {"cut in the entries", good.substr(0, 60)},
  };
  for (const auto& c : cases) {
    AppleDoubleSidecar::Contents out;
    // A marker value: a failed Parse must leave the caller's contents untouched, so the 7 has to
    // be there afterwards.
    AppleDoubleSidecar::SetType(out, 7);
    EXPECT_FALSE(AppleDoubleSidecar::Parse(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), out))
        << c.what;
    EXPECT_EQ(AppleDoubleSidecar::Type(out), 7u) << c.what;
  }
  AppleDoubleSidecar::Contents out;
  // The unspoiled bytes parse, so each refusal above is due to its one change.
  EXPECT_TRUE(AppleDoubleSidecar::Parse(reinterpret_cast<const uint8_t*>(good.data()), good.size(), out));
}

TEST(AppleDoubleSidecar, InstallerFileSetsFlagsTypeAndCreatorKeepingTheFork) {
  TempDir dir;
  const std::string file = dir / "Data.bin";
  WriteWholeFile(file, "x");
  // The sidecar exists beforehand with a fork, so the setters have to change their own fields and
  // carry the rest over.
  WriteWholeFile(dir / "._Data.bin", HandBuiltSidecar("????", "????", 0, "keep me"));

  InstallerFile handle;
  ASSERT_EQ(handle.Open(file.c_str()).level, InstallerStatus::kOk);
  EXPECT_EQ(handle.SetFinderFlags(0x4000).level, InstallerStatus::kOk);
  EXPECT_EQ(handle.SetTypeAndCreator({Code("BINA"), Code("KRLM")}).level, InstallerStatus::kOk);
  // Both calls show in one file: the second setter kept the flags written by the first, and the
  // fork is unchanged.
  EXPECT_EQ(ReadWholeFile(dir / "._Data.bin"), HandBuiltSidecar("BINA", "KRLM", 0x4000, "keep me"));

  // A damaged sidecar is not overwritten: flags fail as an error, type and creator only warn.
  WriteWholeFile(dir / "._Data.bin", "garbage");
  InstallerStatus flags = handle.SetFinderFlags(1);
  EXPECT_EQ(flags.level, InstallerStatus::kError);
  EXPECT_EQ(flags.action.code, Action::kFileError);
  EXPECT_NE(flags.text.find("(InstallerFile::SetFinderFlags)"), std::string::npos);
  EXPECT_EQ(handle.SetTypeAndCreator({1, 2}).level, InstallerStatus::kWarning);
  EXPECT_EQ(ReadWholeFile(dir / "._Data.bin"), "garbage");
  handle.Close();

  InstallerFile missing;
  // The result of Open is not checked; what matters is how the setters fail when the file is
  // absent. They must not create a sidecar for it either.
  missing.Open((dir / "Missing").c_str());
  InstallerStatus ref = missing.SetFinderFlags(1);
  EXPECT_NE(ref.text.find("SetFinderFlags/FSPathMakeRef"), std::string::npos);
  EXPECT_EQ(missing.SetTypeAndCreator({1, 2}).level, InstallerStatus::kWarning);
  EXPECT_FALSE(Quorvane::File::Exists((dir / "._Missing").c_str()));

  InstallerFile closed;
  // On a handle that was never opened the two setters report different action codes.
  EXPECT_EQ(closed.SetTypeAndCreator({1, 2}).action.code, Action::kWriteError);
  EXPECT_EQ(closed.SetFinderFlags(1).action.code, Action::kFileError);
}

TEST(AppleDoubleSidecar, MoveAndDeleteCarryTheSidecar) {
  AppleDoubleLayer::Install();
  TempDir dir;
  const std::string from = dir / "a.txt";
  const std::string to = dir / "b.txt";
  WriteWholeFile(from, "a");
  const std::string sidecar = HandBuiltSidecar("TEXT", "KRLM", 0, "fork");
  WriteWholeFile(dir / "._a.txt", sidecar);
  // The move has to replace this leftover, or b.txt would take on the type and fork of another
  // file.
  WriteWholeFile(dir / "._b.txt", "stale");  // left by a file no longer there

  ASSERT_TRUE(Quorvane::File::Move(from.c_str(), to.c_str()));
  EXPECT_EQ(Quorvane::File::Exists((dir / "._a.txt").c_str()), Quorvane::File::kKindMissing);
  EXPECT_EQ(ReadWholeFile(dir / "._b.txt"), sidecar);

  ASSERT_TRUE(Quorvane::File::Delete(to.c_str()));
  EXPECT_EQ(Quorvane::File::Exists((dir / "._b.txt").c_str()), Quorvane::File::kKindMissing);

  // A failed move leaves both sidecars where they were.
  WriteWholeFile(dir / "._gone.txt", sidecar);
  // Only the sidecar of gone.txt was written, not the file, so the move fails. Its sidecar must
  // not travel alone.
  EXPECT_FALSE(Quorvane::File::Move((dir / "gone.txt").c_str(), (dir / "d.txt").c_str()));
  EXPECT_EQ(ReadWholeFile(dir / "._gone.txt"), sidecar);
}

}  // namespace

namespace {

TEST(AppleDoubleSidecar, ResourceForksThroughInstallerFiles) {
  TempDir dir;
  const std::string file = dir / "Game";
  WriteWholeFile(file, "data fork");
  WriteWholeFile(dir / "._Game", HandBuiltSidecar("APPL", "KRLM", 0x10, "old fork contents"));
  {
    InstallerFile fork;
    ASSERT_EQ(fork.OpenRF(file.c_str()).level, InstallerStatus::kOk);
    uint32_t size = 0;
    ASSERT_EQ(fork.GetFileSize(size).level, InstallerStatus::kOk);
    // "old fork contents" has 17 bytes: the size is that of the fork, not of the data file or of
    // the whole sidecar.
    EXPECT_EQ(size, 17u);
    char old[8];
    // Reading starts at the beginning of the fork, past the sidecar's header and Finder
    // information.
    ASSERT_EQ(fork.Read(8, old).level, InstallerStatus::kOk);
    EXPECT_EQ(std::string(old, 8), "old fork");
    ASSERT_EQ(fork.Close().level, InstallerStatus::kOk);
  }
  {
    InstallerFile fork;
    uint32_t size = 0;
    ASSERT_EQ(fork.OpenRF(file.c_str()).level, InstallerStatus::kOk);
    // Emptied first, so that none of the 17 old bytes can remain after the 9 new ones.
    ASSERT_EQ(fork.Resize(0).level, InstallerStatus::kOk);
    ASSERT_EQ(fork.Overwrite(9, "new\0bytes").level, InstallerStatus::kOk);
    ASSERT_EQ(fork.GetFileSize(size).level, InstallerStatus::kOk);
    EXPECT_EQ(size, 9u);
    ASSERT_EQ(fork.Close().level, InstallerStatus::kOk);
  }
  // The sidecar keeps the standard layout, the fork's new length in its descriptor.
  EXPECT_EQ(ReadWholeFile(dir / "._Game"), HandBuiltSidecar("APPL", "KRLM", 0x10, std::string("new\0bytes", 9)));
  // Writing through the fork handle must leave the file's own data alone.
  EXPECT_EQ(ReadWholeFile(file), "data fork");
  AppleDoubleSidecar::Contents contents;
  ASSERT_EQ(AppleDoubleSidecar::Read(file.c_str(), contents), AppleDoubleSidecar::ReadResult::kRead);
  EXPECT_EQ(AsString(contents.resourceFork), std::string("new\0bytes", 9));

  // A file without a sidecar has an empty fork; writing it makes the sidecar.
  const std::string plain = dir / "Plain";
  WriteWholeFile(plain, "p");
  {
    InstallerFile fork;
    ASSERT_EQ(fork.OpenRF(plain.c_str()).level, InstallerStatus::kOk);
    // Starts at 1, so the 0 expected below has to come from the call.
    uint32_t size = 1;
    ASSERT_EQ(fork.GetFileSize(size).level, InstallerStatus::kOk);
    EXPECT_EQ(size, 0u);
    // There is no Close here: leaving the block must be enough to put the sidecar on disk.
    ASSERT_EQ(fork.Overwrite(4, "rsrc").level, InstallerStatus::kOk);
  }
  // A sidecar made for a fork alone has Finder information of 32 zero bytes.
  EXPECT_EQ(ReadWholeFile(dir / "._Plain"), HandBuiltSidecar(std::string(4, '\0'), std::string(4, '\0'), 0, "rsrc"));

  // No fork without its file, and none from a damaged sidecar.
  InstallerFile none;
  EXPECT_EQ(none.OpenRF((dir / "Absent").c_str()).level, InstallerStatus::kError);
  // Seven bytes are too few even for the header. The open fails and, as checked last, does not
  // replace them with an empty fork.
  WriteWholeFile(dir / "._Game", "damaged");
  InstallerFile damaged;
  EXPECT_EQ(damaged.OpenRF(file.c_str()).level, InstallerStatus::kError);
  EXPECT_EQ(ReadWholeFile(dir / "._Game"), "damaged");
}

}  // namespace
