/*
 * Exercises the file classes against real files in a temporary directory: InstallerFile for raw
 * access, TextScanner for splitting text held in memory, and LineWriter for buffered output. An
 * InstallerFile counts as open while it holds a path, even if opening failed, and Close is what
 * frees it for another file. Errors are checked by level, by action code and by text, since the
 * action code and its detail tell the kinds of failure apart.
 */
#include "ScriptModel/InstallerFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ScriptModel/LineWriter.h"
#include "ScriptModel/TextScanner.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

// Goes through c_str() to get a std::string, whose find is then used for the search.
bool Has(const InstallerStatus& status, const std::string& part) {
  return std::string(status.text.c_str()).find(part) != std::string::npos;
}

TEST(InstallerFile, OpenStatesAndMessages) {
  TempDir dir;
  const std::string a = dir / "a.txt";
  const std::string b = dir / "b.txt";
  WriteWholeFile(a, "hello");
  WriteWholeFile(b, "other");

  InstallerFile file;
  ASSERT_EQ(file.Open(a.c_str()).level, InstallerStatus::kOk);
  // The refused second Open must leave the first file in place, which the read of "hello" below
  // confirms.
  InstallerStatus twice = file.Open(b.c_str());
  EXPECT_EQ(twice.level, InstallerStatus::kError);
  EXPECT_EQ(twice.action.code, Action::kFromText);
  EXPECT_LT(twice.text.find(b.c_str()), twice.text.find(a.c_str())) << twice.text;  // new path first
  char bytes[5];
  ASSERT_EQ(file.Read(5, bytes).level, InstallerStatus::kOk);
  EXPECT_EQ(std::string(bytes, 5), "hello");
  // All five bytes have been read, so even one more is a read error that carries the path, not a
  // short success.
  InstallerStatus past = file.Read(1, bytes);
  EXPECT_EQ(past.level, InstallerStatus::kError);
  EXPECT_EQ(past.action.code, Action::kReadError);
  EXPECT_EQ(past.action.Text(), a.c_str());
  EXPECT_EQ(file.Close().level, InstallerStatus::kOk);
  EXPECT_FALSE(file.IsOpen());
  // Closing an object that holds nothing is accepted, so callers need not check first.
  EXPECT_EQ(file.Close().level, InstallerStatus::kOk);

  // A missing file: the error names it in "/" form; the object holds the path until Close.
  const std::string backslashed = dir.Path() + "\\missing.txt";
  InstallerStatus missing = file.Open(backslashed.c_str());
  EXPECT_EQ(missing.level, InstallerStatus::kError);
  EXPECT_EQ(missing.action.code, Action::kFileError);
  EXPECT_TRUE(Has(missing, dir / "missing.txt")) << missing.text;
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Close().level, InstallerStatus::kOk);

  // A file that cannot be written is opened for reading.
  chmod(b.c_str(), 0444);
  // Root is not bound by the permission bits and could open the file for writing, so the check
  // would not hold there.
  if (geteuid() != 0) {
    InstallerFile readOnly;
    ASSERT_EQ(readOnly.Open(b.c_str()).level, InstallerStatus::kOk);
    ASSERT_EQ(readOnly.Read(5, bytes).level, InstallerStatus::kOk);
    // The file is open, so the code is the write error and not the file error that an unopened
    // object gives.
    EXPECT_EQ(readOnly.Overwrite(1, "x").action.code, Action::kWriteError);
  }

  InstallerFile closed;
  // The three calls run while the table is built, on an object that was never opened; the loop
  // then only looks at their results.
  const struct {
    const char* where;
    InstallerStatus status;
  } notOpen[] = {
      {"(InstallerFile::Read)", closed.Read(1, bytes)},
      {"(InstallerFile::Overwrite)", closed.Overwrite(1, bytes)},
      {"(InstallerFile::Resize)", closed.Resize(1)},
  };
  for (const auto& c : notOpen) {
    EXPECT_EQ(c.status.level, InstallerStatus::kError) << c.where;
    EXPECT_EQ(c.status.action.code, Action::kFileError) << c.where;
    EXPECT_TRUE(Has(c.status, c.where)) << c.status.text;
  }
  EXPECT_EQ(closed.DisplayName(), "<unknown>");

  InstallerFile fork;
  // Only the resulting path matters here, so the status of the call is left unchecked. The suffix
  // is how macOS names a file's resource fork.
  fork.OpenRF((dir.Path() + "\\a.txt").c_str());
  EXPECT_EQ(fork.Path(), (dir / "a.txt/..namedfork/rsrc").c_str());
}

TEST(InstallerFile, CreateResizeSizeAndReadAll) {
  TempDir dir;
  const std::string path = dir / "out.bin";
  WriteWholeFile(path, "old contents");
  InstallerFile file;
  ASSERT_EQ(file.Create(path.c_str()).level, InstallerStatus::kOk);
  // Starts at 99 so that the 0 below can only come from the call. Create has emptied the 12 old
  // bytes.
  uint32_t size = 99;
  ASSERT_EQ(file.GetFileSize(size).level, InstallerStatus::kOk);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(file.Overwrite(3, "abc").level, InstallerStatus::kOk);
  ASSERT_EQ(file.Resize(5000).level, InstallerStatus::kOk);
  ASSERT_EQ(file.GetFileSize(size).level, InstallerStatus::kOk);
  EXPECT_EQ(size, 5000u);
  // Closed before the path is read again through other functions.
  file.Close();
  EXPECT_EQ(ReadWholeFile(path).substr(0, 3), "abc");

  Quorvane::Util::Buffer<0, unsigned char> buffer;
  ASSERT_EQ(InstallerFile::ReadAll(path.c_str(), buffer).level, InstallerStatus::kOk);
  ASSERT_EQ(buffer.Size(), 5000u);
  EXPECT_EQ(buffer[2], 'c');
  // Bytes 3 to 4999 were added by Resize and read back as zero.
  EXPECT_EQ(buffer[4999], 0);

  Quorvane::Util::Buffer<0, unsigned char> untouched;
  EXPECT_EQ(InstallerFile::ReadAll((dir / "none").c_str(), untouched).level, InstallerStatus::kError);
  EXPECT_EQ(untouched.Size(), 0u);

  InstallerFile bad;
  InstallerStatus created = bad.Create((dir / "no/such/folder/f").c_str());
  EXPECT_EQ(created.level, InstallerStatus::kError);
  EXPECT_EQ(created.action.code, Action::kFileError);
  // A failed Create holds no path, unlike a failed Open, which needs a Close.
  EXPECT_FALSE(bad.IsOpen());

  // Discard keeps the path, so the object still counts as open until Close.
  InstallerFile discarded;
  ASSERT_EQ(discarded.Create((dir / "d.bin").c_str()).level, InstallerStatus::kOk);
  discarded.Discard();
  EXPECT_TRUE(discarded.IsOpen());
  EXPECT_EQ(discarded.Close().level, InstallerStatus::kOk);
}

TEST(TextScanner, LinesAndTokens) {
  // The explicit length of 26 keeps the NUL byte, at which a plain literal would end. Only "\r\n"
  // counts as one line end: in "four\n\rsix" the "\n" ends "four" and the "\r" ends an empty line,
  // hence the fifth expected entry.
  const std::string text = std::string("one\r\ntwo\rthree\nfour\n\rsix\0x", 26) + "\nName   value  \n\ntail";
  TextScanner scanner;
  scanner.Attach(text.data(), static_cast<uint32_t>(text.size()));
  const char* expected[] = {"one", "two", "three", "four", ""};
  for (const char* line : expected) EXPECT_EQ(scanner.ReadLine(), line);
  EXPECT_EQ(std::string(scanner.ReadLine().c_str(), 5), std::string("six\0x", 5));  // NUL bytes stay in a line
  EXPECT_EQ(scanner.ReadToken(), "Name");
  // The blanks between the token and the rest are gone, but those at the end of the line are kept.
  EXPECT_EQ(scanner.ReadLine(), "value  ");
  EXPECT_EQ(scanner.ReadToken(), "");  // stands on a line end: nothing read, nothing moved
  EXPECT_EQ(scanner.ReadLine(), "");
  EXPECT_EQ(scanner.ReadLine(), "tail");
  EXPECT_TRUE(scanner.AtEnd());
  // Reading past the end gives empty strings, so only AtEnd can tell the end from an empty line.
  EXPECT_EQ(scanner.ReadLine(), "");
  EXPECT_EQ(scanner.ReadToken(), "");
}

TEST(LineWriter, BuffersToFourKilobytesAndAppends) {
  TempDir dir;
  const std::string path = dir / "log.txt";
  {
    LineWriter writer;
    ASSERT_EQ(writer.Create(path.c_str()).level, InstallerStatus::kOk);
    // 4093 letters and "\r\n" make 4095 bytes, one short of the buffer size, so that the next
    // single byte fills it exactly.
    ASSERT_EQ(writer.WriteLine(Quorvane::STL::String(4093, 'a')).level, InstallerStatus::kOk);
    EXPECT_EQ(ReadWholeFile(path).size(), 0u);  // 4095 bytes stay in the buffer
    ASSERT_EQ(writer.Write("b").level, InstallerStatus::kOk);
    EXPECT_EQ(ReadWholeFile(path).size(), 4096u);  // the 4096th byte writes the buffer at once
    ASSERT_EQ(writer.WriteLine("short").level, InstallerStatus::kOk);
    ASSERT_EQ(writer.Close().level, InstallerStatus::kOk);
  }
  EXPECT_EQ(ReadWholeFile(path), std::string(4093, 'a') + "\r\nbshort\r\n");

  const std::string ten = dir / "ten.txt";
  WriteWholeFile(ten, "0123456789");
  {
    LineWriter writer;
    // Open continues behind the existing ten bytes, where Create would start an empty file.
    ASSERT_EQ(writer.Open(ten.c_str()).level, InstallerStatus::kOk);
    writer.WriteLine("next");
  }  // the destructor flushes and closes
  EXPECT_EQ(ReadWholeFile(ten), "0123456789next\r\n");

  LineWriter missing;
  // Open does not create a missing file.
  EXPECT_EQ(missing.Open((dir / "absent").c_str()).level, InstallerStatus::kError);
  LineWriter unopened;
  // 5002 bytes are more than the buffer holds, so this goes past the point where a write falls
  // due, still without an error.
  EXPECT_EQ(unopened.WriteLine(Quorvane::STL::String(5000, 'x')).level, InstallerStatus::kOk);  // nothing to write to
}

}  // namespace
