// The sample program run as a process, as its user runs it: a commit that an earlier run left
// unfinished is put right before the game folder is made anew.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Its private folders go below the test's own.
std::string RunSample(const QuorvaneTest::TempDir& temp, const std::string& game, int* status) {
  return QuorvaneTest::RunCommand("TMPDIR='" + temp.Path() + "' '" QV_SAMPLE_PROGRAM "' '" + game + "' 2>&1", status);
}

// The journal of a commit killed half-way is put right (inside the game folder, the only place
// the recovery may act in) and the run then installs anew.
TEST(SampleProgram, PutsAnInterruptedCommitRightAndInstallsAnew) {
  QuorvaneTest::TempDir temp;
  const std::string game = temp / "Game";
  int status = -1;
  std::string output = RunSample(temp, game, &status);
  ASSERT_EQ(status, 0) << output;
  // As a run killed during its commit leaves it: a file moved aside under its trash name and the
  // journal of the plan, without its end.
  QuorvaneTest::WriteWholeFile(game + "/Saved.txt.trash", "moved aside");
  QuorvaneTest::WriteWholeFile(game + ".commit-journal",
                               "QVCOMMIT 1\nM\t" + game + "/Saved.txt\t" + game + "/Saved.txt.trash\nE\n");
  output = RunSample(temp, game, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("was put right first"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(game + ".commit-journal"));
  EXPECT_FALSE(fs::exists(game + "/Saved.txt.trash"));
  EXPECT_TRUE(fs::exists(game + "/.sample-game"));
  // Nothing else beside the game folder: the runs' private folders are gone.
  for (const auto& entry : fs::directory_iterator(temp.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name, "Game");
  }
}

}  // namespace
