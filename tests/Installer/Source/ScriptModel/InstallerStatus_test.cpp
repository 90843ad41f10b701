/*
 * Checks how installer results are combined. A status has a level, a text and an Action, and the
 * Action follows its own rule: the first one taken stays, while level and text may change.
 * MergeWorse keeps the worse of two statuses, and Assign overwrites the level and text even with a
 * lower level.
 */
#include "ScriptModel/InstallerStatus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A status with a marker: code, text, and a tag in the Action's text.
InstallerStatus Make(int level, const char* text, int code = Action::kNone, const char* detail = "") {
  return InstallerStatus(level, text, Action(code, detail));
}

TEST(InstallerStatusTest, MergingSequences) {
  // A status of an equal or higher level replaces level and text, but its Action is taken only
  // while none is held. In "first action kept" the level goes 1, 3, 3 and the text ends as "file",
  // yet the Action stays 105 with "4096" from the second status.
  struct Case {
    const char* name;
    std::vector<InstallerStatus> merged;
    int level;
    const char* text;
    int code;
    const char* detail;
  };
  const Case cases[] = {
      {"nothing", {}, 0, "", Action::kNone, ""},
      {"warning into error", {Make(3, "e"), Make(2, "w")}, 3, "e", Action::kNone, ""},
      {"error into error", {Make(3, "first", 108, "/a"), Make(3, "second", 102, "/b")}, 3, "second", 108, "/a"},
      {"ok into ok takes the empty text", {Make(0, "x"), Make(0, "")}, 0, "", Action::kNone, ""},
      {"first action kept", {Make(1, "m"), Make(3, "space", 105, "4096"), Make(3, "file", 108, "/f")}, 3, "file", 105, "4096"},
      {"lower level action ignored", {Make(3, "e"), Make(2, "w", 104, "/w")}, 3, "e", Action::kNone, ""},
      {"cancel wins", {Make(4, ""), Make(3, "late", 109)}, 4, "", Action::kNone, ""},
      {"action of an equal level taken while none", {Make(2, "a"), Make(2, "b", 104, "/p")}, 2, "b", 104, "/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as success with no Action, which is also the result when nothing is merged.
    InstallerStatus result;
    for (const InstallerStatus& status : c.merged) result.MergeWorse(status);
    EXPECT_EQ(result.level, c.level);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.action.code, c.code);
    EXPECT_EQ(result.action.Text(), c.detail);
  }
}

TEST(InstallerStatusTest, AssignCanLowerTheLevelButKeepsAnAction) {
  InstallerStatus target = InstallerStatus::Error("broken");
  target.Assign(Make(1, "now a message", 108, "/x"));
  EXPECT_EQ(target.level, 1);
  EXPECT_EQ(target.text, "now a message");
  EXPECT_EQ(target.action.code, Action::kFromText);  // 109 survives, the source's Action is ignored

  InstallerStatus plain;
  plain.Assign(Make(3, "e", 104, "/w"));
  EXPECT_EQ(plain.action.code, 104);
  // Assigning a success clears the level and text but not the Action, so a status of level 0 can
  // still carry one.
  plain.Assign(InstallerStatus());
  EXPECT_EQ(plain.level, 0);
  EXPECT_EQ(plain.text, "");
  EXPECT_EQ(plain.action.code, 104);
  EXPECT_EQ(plain.action.Text(), "/w");
}

TEST(InstallerStatusTest, ErrorsCopiesAndNames) {
  InstallerStatus empty = InstallerStatus::Error("");
  EXPECT_EQ(empty.level, 3);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.action.code, 109);
  // The error range starts at level 3 and includes cancel, level 4.
  EXPECT_TRUE(empty.IsError());
  EXPECT_FALSE(InstallerStatus(2).IsError());
  EXPECT_TRUE(InstallerStatus(4).IsError());

  InstallerStatus copy;
  {
    InstallerStatus source = Make(3, "text", 102, "/read/path");
    copy = source;
    // Copies share one text, which must live until the last of them is gone.
    EXPECT_TRUE(copy.action.SharesTextWith(source.action));
  }
  EXPECT_EQ(copy.action.Text(), "/read/path");  // the copy outlives its source

  EXPECT_TRUE(InstallerStatus().action.SharesTextWith(Action::Default()));
  // The names are padded on the left to seven characters. Level 5 lies outside the known levels
  // and gives the last name.
  const char* names[] = {"SUCCESS", "MESSAGE", "WARNING", "  ERROR", " CANCEL", "UNKNOWN"};
  for (int level = 0; level < 6; ++level) EXPECT_STREQ(InstallerStatus::LevelName(level), names[level]);
}

}  // namespace
