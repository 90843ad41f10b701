// A writer killed with SIGKILL at each point of its commit and of the postflight it holds the
// commit open for; the next run recovers from the journal and the folder is either as before or
// as the finished install with its postflight product, user files untouched.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConflictPlan.h"
#include "support/TempDir.h"

namespace {

using namespace ConflictPlanTest;

int RunHelper(const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    const std::string program = std::string(QV_TEST_HELPER_DIR) + "/conflict_commit_writer";
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(CommitKill, NextRunCompletesOrUndoes) {
  QuorvaneTest::TempDir temp;
  const std::string root = temp / "Game";
  const std::string journal = temp / "commit.journal";
  LayOut(root);
  const Tree before = Snapshot(root);
  Tree finished = Finished(before, MakePlan());
  finished[kPostflightPath] = kPostflightProduct;
  int undone = 0;
  int completed = 0;
  for (const char* kind : {"move", "delete", "write"}) {
    for (int point = 1; point <= 60; ++point) {
      std::filesystem::remove_all(root);
      std::filesystem::remove(journal);
      LayOut(root);
      const int status = RunHelper({root, journal, kind, std::to_string(point)});
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << kind << " " << point << " status " << status;
      if (killed) RunHelper({root, journal, "recover"});
      const Tree after = Snapshot(root);
      const std::string label = std::string(kind) + " " + std::to_string(point);
      EXPECT_FALSE(std::filesystem::exists(journal)) << label;
      EXPECT_EQ(after.at("Data/user notes.txt"), "user's own notes") << label;
      EXPECT_EQ(after.at("Saves/slot1.sav"), "user save") << label;
      EXPECT_EQ(after.at("Data/mine.temp"), "a user file with a temporary-looking name") << label;
      if (after == before) {
        ++undone;
      } else {
        EXPECT_EQ(after, finished) << label;
        ++completed;
      }
      if (!killed) break;
    }
  }
  EXPECT_GT(undone, 0);
  EXPECT_GT(completed, 0);
}

}  // namespace
