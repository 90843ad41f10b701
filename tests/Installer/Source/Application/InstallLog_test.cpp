/*
 * Tests the HTML install log against real files in a temporary folder. A run goes through Load,
 * which takes over an earlier page if it is usable, then Append or AddStatus, which collect
 * escaped lines, and finally Write, which frames those lines as a titled entry above the older
 * ones. Expected pages are put together from Header, Entry and the footer and compared byte for
 * byte, CRLF line ends included. The log's file name and page title come from the process-wide
 * product data, so tests define LogFileName before they rely on either.
 */
#include "Application/InstallLog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/SymbolTables.h"
#include "support/TempDir.h"

using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

namespace {

// Only the opening of the built-in page, which is enough to tell it from a page made with the test
// templates, whose header is "<H>".
const std::string kHeaderStart = "<html>\r\n<head>\r\n";
const std::string kFooter = "</body>\r\n</html>\r\n";

class InstallLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetInstallerLocalization().Clear();
    GetInstallerLocalization().Define("Warning", "Warning");
    GetInstallerLocalization().Define("Error", "Error");
    GetInstallerProductData().Clear();
  }
  void TearDown() override {
    GetInstallerLocalization().Clear();
    GetInstallerProductData().Clear();
    GetInstallerState().InstallPath.clear();
  }
  // The built-in page head for a log named "InstallLog".
  static std::string Header() {
    return "<html>\r\n<head>\r\n  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
           "  <title>InstallLog</title>\r\n  <style type=\"text/css\">\r\n     pre { font-family: serif }\r\n"
           "  </style>\r\n</head>\r\n<body>\r\n";
  }
  // Builds the expected text of one run's entry. The caller passes lines already escaped and each
  // ended by CRLF, because nothing is converted here.
  static std::string Entry(const std::string& title, const std::string& lines) {
    return "<h2>" + title + "</h2>\r\n<pre>\r\n" + lines + "</pre>\r\n";
  }

  TempDir dir;
  InstallLog log;
};

TEST_F(InstallLogTest, LinesAreEscapedAndStatusesFormatted) {
  log.Append("a < b & \"c\"");
  log.AddStatus(InstallerStatus(InstallerStatus::kWarning, "low <space>"));
  log.AddStatus(InstallerStatus(InstallerStatus::kError, "failed"));
  // A message gets no prefix, unlike warnings and errors, whose prefix is the localized word and a
  // colon. The braces stay as they are: text in a status is not looked up in the localization
  // table.
  log.AddStatus(InstallerStatus(InstallerStatus::kMessage, "plain {Warning}"));
  log.AddStatus(InstallerStatus(InstallerStatus::kCancel, ""));  // empty texts add nothing
  log.AddStatus(InstallerStatus(InstallerStatus::kError, ""));
  EXPECT_EQ(log.Entries(),
            "a &lt; b &amp; &quot;c&quot;\r\nWarning: low &lt;space&gt;\r\nError: failed\r\nplain {Warning}\r\n");
  EXPECT_FALSE(log.IsEmpty());
  log.Clear();
  EXPECT_TRUE(log.IsEmpty());
}

TEST_F(InstallLogTest, FileNameFollowsTheProductData) {
  // Without a trailing separator one is added, and backslashes become slashes: "\Games\Example"
  // gives "/Games/Example/InstallLog.html". The path further down already ends in a slash, which
  // must not be doubled.
  GetInstallerState().InstallPath = "\\Games\\Example";
  EXPECT_EQ(InstallLog::GetFileName(), "");  // no LogFileName: no log file
  GetInstallerProductData().Define("LogFileName", "InstallLog");
  EXPECT_EQ(InstallLog::GetFileName(), "/Games/Example/InstallLog.html");
  GetInstallerState().InstallPath = "/Games/Example/";
  EXPECT_EQ(InstallLog::GetFileName(), "/Games/Example/InstallLog.html");
}

TEST_F(InstallLogTest, NewestRunComesFirst) {
  GetInstallerProductData().Define("LogFileName", "InstallLog");
  const std::string path = dir / "InstallLog.html";
  ASSERT_EQ(log.Load(path.c_str(), nullptr).level, 0);
  log.Append("first line");
  ASSERT_EQ(log.Write(path.c_str(), "Run 1").level, 0);
  // Empties the collected lines, so that the entry of the second run holds only its own; the first
  // run's entry must come back from the file through the second Load.
  log.Clear();
  EXPECT_EQ(ReadWholeFile(path), Header() + Entry("Run 1", "first line\r\n") + kFooter);

  ASSERT_EQ(log.Load(path.c_str(), nullptr).level, 0);
  log.Append("second line");
  ASSERT_EQ(log.Write(path.c_str(), "Run 2").level, 0);
  EXPECT_EQ(ReadWholeFile(path),
            Header() + Entry("Run 2", "second line\r\n") + Entry("Run 1", "first line\r\n") + kFooter);
}

TEST_F(InstallLogTest, WritesThroughATemporaryFileAndARename) {
  GetInstallerProductData().Define("LogFileName", "InstallLog");
  const std::string path = dir / "InstallLog.html";
  WriteWholeFile(path, "earlier log");
  // A second name of the old file keeps the old bytes: the new log is a new file renamed over it,
  // never the old one rewritten in place.
  ASSERT_EQ(link(path.c_str(), (dir / "held").c_str()), 0);
  ASSERT_EQ(log.Load(path.c_str(), nullptr).level, 0);  // not framed: a new page
  log.Append("line");
  ASSERT_EQ(log.Write(path.c_str(), "Run").level, 0);
  EXPECT_EQ(ReadWholeFile(dir / "held"), "earlier log");
  EXPECT_EQ(ReadWholeFile(path), Header() + Entry("Run", "line\r\n") + kFooter);
  // The two regular files are the log and its second name "held"; a leftover temporary file would
  // make three.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2);  // no temporary file left

  // A failed rename leaves what was there and no temporary file.
  const std::string folder = dir / "folder.html";
  // A regular file cannot be renamed over a directory, which makes the last step of the write
  // fail. The file inside shows that the target was left alone. It is not counted below, as the
  // iterator does not descend into folders.
  std::filesystem::create_directory(folder);
  WriteWholeFile(folder + "/inside", "kept");
  InstallerStatus failed = log.Write(folder.c_str(), "Run");
  EXPECT_EQ(failed.level, InstallerStatus::kError);
  EXPECT_EQ(failed.action.code, Action::kWriteError);
  EXPECT_EQ(ReadWholeFile(folder + "/inside"), "kept");
  files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2);
}

// A kept write becomes the page: a later write puts its entry above it. Temporary files that
// killed writers left beside the log go; a living writer's and other files stay.
TEST_F(InstallLogTest, KeptWritesStackAndDeadWritersTemporariesGo) {
  GetInstallerProductData().Define("LogFileName", "InstallLog");
  const std::string path = dir / "InstallLog.html";
  ASSERT_EQ(log.Load(path.c_str(), nullptr).level, 0);
  log.Append("first");
  // The last argument asks for the written page to be kept in the log object, which also empties
  // the collected lines. The next Write therefore stacks "Later" above "Staged" without another
  // Load, although the first page went to a different path.
  ASSERT_EQ(log.Write((path + ".commit").c_str(), "Staged", true).level, 0);
  EXPECT_TRUE(log.IsEmpty());
  log.Append("second");
  ASSERT_EQ(log.Write(path.c_str(), "Later").level, 0);
  EXPECT_EQ(ReadWholeFile(path), Header() + Entry("Later", "second\r\n") + Entry("Staged", "first\r\n") + kFooter);

  const pid_t ended = fork();
  // The child leaves through _exit so that it runs none of the test program's exit handlers. The
  // waitpid below reaps it; until then the ended child would still occupy its process id.
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const std::string gone = std::to_string(ended);
  const std::string alive = std::to_string(getppid());
  // A temporary goes only if its whole name fits: the log's name, optionally ".commit", the id of
  // a process that has ended, eight hex digits in either case and ".tmp". Seven digits, another
  // log's name or a living process's id keep it. Without an id only the plain log name matches, so
  // the ".commit" file lacking one stays.
  const struct {
    std::string name;
    bool stays;
  } files[] = {
      {"InstallLog.html." + gone + ".0a1b2c3d.tmp", false},
      {"InstallLog.html.commit." + gone + ".0A1B2C3D.tmp", false},
      {"InstallLog.html.0a1b2c3d.tmp", false},  // an older writer's, without its pid
      {"InstallLog.html." + alive + ".0a1b2c3d.tmp", true},
      {"InstallLog.html." + gone + ".0a1b2c3.tmp", true},
      {"InstallLog.html.tmp", true},
      {"Other.html." + gone + ".0a1b2c3d.tmp", true},
      {"InstallLog.html.commit.0a1b2c3d.tmp", true},
  };
  for (const auto& file : files) WriteWholeFile(dir / file.name, "partial");
  InstallLog::RemoveStaleTemporaries(path.c_str());
  for (const auto& file : files) EXPECT_EQ(std::filesystem::exists(dir / file.name), file.stays) << file.name;
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(InstallLogTest, PreviousPagesThatAreNotUsedStartANewOne) {
  GetInstallerProductData().Define("LogFileName", "InstallLog");
  const std::string path = dir / "InstallLog.html";
  const std::string framedEntry = Entry("Old", "old line\r\n");
  struct Case {
    const char* name;
    std::string content;
    bool kept;
  };
  // Only a page with the expected header, an entry and the footer is carried over. The last case
  // adds 0x40000 (262144) characters to an otherwise framed page, which puts it over the size
  // limit. In every case Load still reports level 0, as an unusable page is no error.
  const Case cases[] = {
      {"framed", Header() + framedEntry + kFooter, true},
      {"missing", "", false},
      {"too small", Header() + kFooter, false},
      {"no header", "<html>" + framedEntry + kFooter, false},
      {"no footer", Header() + framedEntry, false},
      {"too large", Header() + std::string(0x40000, 'x') + kFooter, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case ends by writing the log, so its page has to go first; otherwise the "missing" case
    // would find the page of the case before.
    std::filesystem::remove(path);
    if (!c.content.empty()) WriteWholeFile(path, c.content);
    InstallLog fresh;
    EXPECT_EQ(fresh.Load(path.c_str(), nullptr).level, 0);
    fresh.Append("new");
    ASSERT_EQ(fresh.Write(path.c_str(), "New").level, 0);
    std::string expected = Header() + Entry("New", "new\r\n") + (c.kept ? framedEntry : "") + kFooter;
    EXPECT_EQ(ReadWholeFile(path), expected);
  }
}

TEST_F(InstallLogTest, TemplatesFromTheInterfaceData) {
  // Static, so that the locator can use it without capturing anything and still convert to a plain
  // function pointer.
  static std::string folder;
  folder = dir.Path();
  const char* texts[] = {"<H>", "<S>", "<T>", "<E>", "<F>"};
  const char* names[] = {"BaseHeader", "EntryStartToTitle", "EntryTitleToContent", "EntryContentToEnd", "BaseFooter"};
  std::filesystem::create_directory(dir / "InstallLogTemplate");
  for (int i = 0; i < 5; ++i) WriteWholeFile(dir / ("InstallLogTemplate/" + std::string(names[i]) + ".html"), texts[i]);
  auto locator = [](const char* name, InstallerStatus&) { return Quorvane::STL::String((folder + "/" + name).c_str()); };
  const std::string path = dir / "log.html";
  ASSERT_EQ(log.Load(path.c_str(), locator).level, 0);
  log.Append("x");
  ASSERT_EQ(log.Write(path.c_str(), "T").level, 0);
  // The order is header, entry start, the title "T", the piece between title and content, the line
  // "x" with its CRLF, entry end and footer. The "<T>" is the third template, not the title.
  EXPECT_EQ(ReadWholeFile(path), "<H><S>T<T>x\r\n<E><F>");

  // A template that cannot be found gives the built-in set.
  InstallLog other;
  auto failing = [](const char*, InstallerStatus& status) {
    status.MergeWorse(InstallerStatus::Error("missing"));
    return Quorvane::STL::String();
  };
  GetInstallerProductData().Define("LogFileName", "InstallLog");
  // The locator's error is not passed on: Load still gives level 0 and the page is built from the
  // built-in pieces.
  ASSERT_EQ(other.Load(path.c_str(), failing).level, 0);
  ASSERT_EQ(other.Write(path.c_str(), "B").level, 0);
  EXPECT_EQ(ReadWholeFile(path).substr(0, kHeaderStart.size()), kHeaderStart);
}

}  // namespace
