// What the installer program says, run as a process on the sample disc and on small scripts of
// the disc's own data: no message key is ever shown as itself, every failed run ends with a line
// that names what failed and where, and the faults of a script are named for what they are.
#include <gtest/gtest.h>


#include "InstallerProcess.h"
#include "SampleDiscProgram.h"
#include "support/MessageKeys.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using namespace InstallerProcess;
using QuorvaneTest::RawKeys;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::WriteWholeFile;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The last status line of the message log, the one before its "CLICKED:" line.
std::string LastStatus(const std::string& log) {
  const size_t clicked = log.rfind("CLICKED:");
  if (clicked == std::string::npos || clicked < 2) return "";
  const size_t end = log.rfind("\r\n", clicked - 1) == clicked - 2 ? clicked - 2 : clicked;
  const size_t start = log.rfind('\n', end - 1);
  return log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// A script of the disc's own data: the elements given, inside the source archive "Data1.vkr" of
// the game folder's target.
std::string Script(const std::string& inner) {
  return "<multipass_install><pass/>\n<disc name=\"Sample\" with_file=\"kor-final.VKR\">\n<target location=\"user\">\n"
         "<archive origin=\"installer\" path=\"Data1.vkr\">\n" + inner +
         "</archive>\n</target>\n</disc>\n</multipass_install>\n";
}
std::string LooseRepacks(const std::string& repacks) { return "<repack_into type=\"file\">\n" + repacks + "</repack_into>\n"; }

class InstallerMessages : public SampleDiscProgram {
 protected:
  // A copy of the disc whose internal archive holds the files given in place of its own (an empty
  // text drops the file).
  std::string MediaWith(const std::string& name, const std::map<std::string, std::string>& changed) {
    const std::string media = temp / name;
    fs::copy(sample->folder, media, fs::copy_options::recursive);
    std::map<std::string, std::string> files = sample->dataFiles;
    for (const auto& [path, text] : changed) {
      if (text.empty()) {
        files.erase(path);
      } else {
        files[path] = text;
      }
    }
    std::vector<QuorvaneTest::ArchiveFile> entries;
    for (const auto& [path, text] : files) entries.push_back({path, text});
    EXPECT_TRUE(QuorvaneTest::MakeArchive(media + "/kor-final.VKR", entries));
    return media;
  }
  std::string MediaWithScript(const std::string& name, const std::string& script) {
    return MediaWith(name, {{sample->scriptPath, script}});
  }

  Result Install(const std::string& media, const std::string& tag, std::vector<std::string> more = {}) {
    fs::remove(messages);
    std::vector<std::string> arguments = {"--tomes=" + media, "--destination=" + game, "--errors=" + messages,
                                          "--nopatchnotes=1"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunInstaller(home, arguments, tag);
  }

};

// The demonstrations: the sample installed, installed again over itself (as the downloader's
// demonstration does with the data it downloaded), then patched.
TEST_F(InstallerMessages, TheSampleRunsShowNoRawKey) {
  std::string shown;
  const Result first = Install(sample->folder, "first");
  ASSERT_EQ(first.status, 0) << first.Texts() << ReadWholeFile(messages);
  shown += ReadWholeFile(messages) + first.out + first.err;
  // The nonfatal block's failure is counted in the run's last words, with the warning level.
  EXPECT_TRUE(Contains(LastStatus(ReadWholeFile(messages)), "WARNING: The installation succeeded with warnings: 1 "))
      << ReadWholeFile(messages);

  const Result over = Install(sample->folder, "over");
  ASSERT_EQ(over.status, 0) << over.Texts();
  const std::string overLog = ReadWholeFile(messages);
  EXPECT_TRUE(Contains(overLog, "WARNING: The file \"" + game + "/Data/common.VKR\" will be replaced.")) << overLog;
  shown += overLog + over.out + over.err;

  const std::string patch = temp / "Patch";
  int made = -1;
  QuorvaneTest::RunCommand(std::string(QV_SAMPLE_MEDIA_PROGRAM) + " --patch '" + patch + "' >/dev/null", &made);
  ASSERT_EQ(made, 0);
  fs::remove(messages);
  const Result patched = RunInstaller(home, {"--tomes=" + patch, "--errors=" + messages,
                                             "--externallocalizationxml=" + patch + "/Localization.xml",
                                             "--externalproductdataxml=" + patch + "/ProductData.xml",
                                             "--weaksignaturecheck=1", "--skippostlaunch=1"},
                                      "patch");
  ASSERT_EQ(patched.status, 0) << patched.Texts() << ReadWholeFile(messages);
  shown += ReadWholeFile(messages) + patched.out + patched.err;
  EXPECT_EQ(RawKeys(shown), "") << shown;
}

// Each way a run fails for want of something ends with a line naming it.
TEST_F(InstallerMessages, AFailedRunEndsWithWhatFailedAndWhere) {
  const std::string empty = temp / "Empty";
  fs::create_directories(empty);
  // The first disc's work, then a second disc that is nowhere.
  std::string twoDiscs =
      Script(LooseRepacks("<repack type=\"raw\" from=\"Docs\\readme.txt\" to=\"Readme.txt\" size=\"10\"/>\n"));
  twoDiscs.insert(twoDiscs.find("</multipass_install>"),
                  "<disc name=\"Disc 2\" with_file=\"Disc2.chk\">\n<target location=\"user\">\n</target>\n</disc>\n");
  struct Case {
    const char* name;
    std::string media;
    int status;
    std::string last;
  };
  const std::vector<Case> cases = {
      {"a disc not found", MediaWithScript("TwoDiscs", twoDiscs), 1, "The disc \"Disc 2\" (\"Disc2.chk\") was not found."},
      {"no internal archive", empty, 2, "The folder \"" + empty + "/\" holds no installation data"},
      {"no Localization.xml", MediaWith("NoTexts", {{"InstallCD\\ALL\\Localization.xml", ""}}), 2,
       "holds no \"Localization.xml\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result run = Install(c.media, "failed");
    EXPECT_EQ(run.status, c.status) << run.Texts();
    const std::string log = ReadWholeFile(messages);
    EXPECT_TRUE(Contains(LastStatus(log), c.last)) << log << run.Texts();
    EXPECT_FALSE(Contains(log, "There is no patch file to apply.")) << log;
    EXPECT_EQ(RawKeys(log), "") << log;
  }
}

// The first words of a run that did not install: the failure when a step failed, the stop only
// when a cancel was asked for (here the disc request nobody answers). Without a message log the
// status list with its headline goes to standard error.
TEST_F(InstallerMessages, AFailedRunIsToldAsFailedAndOnlyACancelAsStopped) {
  constexpr char kFailed[] = "The installation failed.";
  constexpr char kStopped[] = "The installation was stopped.";
  const std::string readme = "<repack type=\"raw\" from=\"Docs\\readme.txt\" to=\"Readme.txt\" size=\"10\"/>\n";
  std::string twoDiscs = Script(LooseRepacks(readme));
  twoDiscs.insert(twoDiscs.find("</multipass_install>"),
                  "<disc name=\"Disc 2\" with_file=\"Disc2.chk\">\n<target location=\"user\">\n</target>\n</disc>\n");
  struct Case {
    const char* name;
    std::string media;
    const char* headline;
  };
  const std::vector<Case> cases = {
      {"a missing source file",
       MediaWithScript("MissingSource",
                       Script(LooseRepacks(readme + "<repack type=\"raw\" from=\"Docs\\absent.txt\" to=\"Absent.txt\" size=\"10\"/>\n"))),
       kFailed},
      {"a disc not given", MediaWithScript("TwoDiscs", twoDiscs), kStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result run = RunInstaller(home, {"--tomes=" + c.media, "--destination=" + game, "--nopatchnotes=1"}, "headline");
    EXPECT_EQ(run.status, 1) << run.Texts();
    EXPECT_TRUE(Contains(run.err, c.headline)) << run.Texts();
    EXPECT_FALSE(Contains(run.err, c.headline == kFailed ? kStopped : kFailed)) << run.Texts();
    EXPECT_TRUE(Snapshot(game).empty()) << Differences(Snapshot(game), Tree{});
  }
}

// Faults of a script, each named for what it is; none of them installs anything.
TEST_F(InstallerMessages, ScriptFaultsAreNamedForWhatTheyAre) {
  const std::string name251(251, 'n');
  const std::string name256(256, 'n');
  const std::string readme = "<repack type=\"raw\" from=\"Docs\\readme.txt\" to=\"";
  struct Case {
    const char* name;
    std::string script;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"an unknown element", Script("<frobnicate/>\n"), "Unrecognized element <frobnicate>."},
      {"an output outside the game folder", Script(LooseRepacks(readme + "..\\x.txt\" size=\"10\"/>\n")),
       "The path \"" + game + "/../x.txt\" leads outside the folder it belongs in."},
      {"an archive entry without a name",
       Script("<repack_into type=\"vkr\" container=\"Data\\x.VKR\">\n" + readme + "\\\" size=\"10\"/>\n</repack_into>\n"),
       "Output name \"/\" names no file."},
      {"a name the working name makes too long", Script(LooseRepacks(readme + name251 + "\" size=\"10\"/>\n")),
       "The name of \"" + game + "/" + name251 + "\" is too long to be installed"},
      {"a name over 255 bytes", Script(LooseRepacks(readme + name256 + "\" size=\"10\"/>\n")),
       "The name of \"" + game + "/" + name256 + "\" is too long to be installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result run = Install(MediaWithScript("Script", c.script), "fault");
    fs::remove_all(temp / "Script");
    EXPECT_EQ(run.status, 1) << run.Texts();
    const std::string log = ReadWholeFile(messages);
    EXPECT_TRUE(Contains(log, c.shown)) << log << run.Texts();
    EXPECT_TRUE(Snapshot(game).empty()) << Differences(Snapshot(game), Tree{});
  }
}

// An empty file and a deletion marker need no size and no source: nothing to warn of.
TEST_F(InstallerMessages, RepacksWithoutASourceNeedNoSize) {
  const std::string script = Script(
      "<repack_into type=\"vkr\" container=\"Data\\x.VKR\">\n"
      "<repack type=\"emptyfile\" to=\"empty.bin\"/>\n<repack type=\"deletemarker\" to=\"gone.bin\"/>\n"
      "<repack type=\"raw\" from=\"Docs\\readme.txt\" to=\"readme.txt\" size=\"10\"/>\n</repack_into>\n");
  const Result run = Install(MediaWithScript("Sizeless", script), "sizeless");
  EXPECT_EQ(run.status, 0) << run.Texts();
  const std::string log = ReadWholeFile(messages);
  EXPECT_FALSE(Contains(log, "No size was given")) << log;
  EXPECT_TRUE(Contains(LastStatus(log), "The installation succeeded.")) << log;
}

}  // namespace
