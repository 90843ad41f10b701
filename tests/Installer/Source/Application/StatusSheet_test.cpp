// Status lists: to the message log named by the "errors" option, or to the user interface (the
// headless recorder, or a handler of the test's own).
#include "Application/StatusSheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/InstallerEngine.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"

namespace {

using Kind = HeadlessInstallerUI::Kind;

// One status below an error and one error, so a list built from it shows how different levels are
// labelled and that order is kept.
InstallerStatusList TwoStatuses() {
  return {InstallerStatus(InstallerStatus::kMessage, "Reading the variant failed"),
          InstallerStatus::Error("Couldn't open Data/a.bin")};
}

TEST(StatusSheet, TheMessageLogGetsOneBlockPerListAndTheDefaultAnswer) {
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  const std::string log = temp / "errors.log";
  run.services.SetOption(kOptionErrors, log);
  // The scripted 1 differs from the default 2 of the second call below, so an answer of 2 there
  // shows that the script was not used.
  GetHeadlessInstallerUI().ScriptListAnswer(1);  // not asked: no window in message-log mode

  EXPECT_EQ(ShowStatusSheet(TwoStatuses(), "Unable to start", "OK", nullptr, 1), 1);
  // The last argument is the default answer, counted from 1 over the two buttons: 2 picks
  // "Cancel", which the log then names in its CLICKED line.
  EXPECT_EQ(ShowStatusSheet({InstallerStatus(InstallerStatus::kWarning, "Low space")}, "Warning", "Install", "Cancel", 2), 2);

  const std::string written = QuorvaneTest::ReadWholeFile(log);
  std::vector<std::string> lines;
  // Splits at each CRLF and drops whatever follows the last one, so a final line without its line
  // end would be missing from the count checked below.
  for (size_t at = 0, end; (end = written.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(written.substr(at, end - at));
  }
  // The header's date: "Sun Sep 16 01:03:52 1973".
  const std::string header = "====  Message Log ";
  // 18 characters of header start, 24 of date and 6 of closing "  ====" make 48.
  const size_t headerLength = header.size() + 24 + 6;
  // Level names are right-aligned to seven characters, hence the two spaces before ERROR. The
  // header entries only mark where a header belongs, as its date changes with each run.
  const std::vector<std::string> expected{"", header, "MESSAGE: Reading the variant failed",
                                          "  ERROR: Couldn't open Data/a.bin", "CLICKED: OK", "", header,
                                          "WARNING: Low space", "CLICKED: Cancel"};
  // Stops the test on a different count, since the loop indexes both vectors with the same i.
  ASSERT_EQ(lines.size(), expected.size()) << written;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (expected[i] != header) {
      EXPECT_EQ(lines[i], expected[i]);
      continue;
    }
    EXPECT_EQ(lines[i].rfind(header, 0), 0u) << lines[i];
    EXPECT_EQ(lines[i].size(), headerLength) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - 6), "  ====");
  }
  EXPECT_TRUE(GetHeadlessInstallerUI().Records().empty());

  // A log that cannot be made is skipped; the default still answers.
  run.services.SetOption(kOptionErrors, temp / "missing/folder/errors.log");
  EXPECT_EQ(ShowStatusSheet(TwoStatuses(), "m", "OK", "Skip", 2), 2);
}

TEST(StatusSheet, ListsGoToTheInterfaceAndALoneSilentCancelShowsNothing) {
  QuorvaneTest::InstallerTestRun run;
  HeadlessInstallerUI& ui = GetHeadlessInstallerUI();
  // The answer is 1 although the default is 2: with no second button, a lone cancel does not take
  // the default.
  EXPECT_EQ(ShowStatusSheet({InstallerStatus(InstallerStatus::kCancel)}, "m", "OK", nullptr, 2), 1);
  EXPECT_TRUE(ui.Records().empty());

  // Serves one list only: the first call gets 2, the next falls back to its default 1. That second
  // list is a lone cancel too, but its "Retry" button gets it shown and recorded.
  ui.ScriptListAnswer(2);
  EXPECT_EQ(ShowStatusSheet(TwoStatuses(), "Install failed", "OK", "Repair", 1), 2);
  EXPECT_EQ(ShowStatusSheet({InstallerStatus(InstallerStatus::kCancel)}, "m", "OK", "Retry", 1), 1);  // the default
  const auto records = ui.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, Kind::kStatusList);
  EXPECT_EQ(records[0].text, "Install failed");
  ASSERT_EQ(records[0].statuses.size(), 2u);
  EXPECT_EQ(records[0].statuses[1].text, "Couldn't open Data/a.bin");
  EXPECT_EQ(records[0].secondButton, "Repair");
  EXPECT_EQ(records[0].answer, 2);
  EXPECT_EQ(records[1].answer, 1);
  EXPECT_FALSE(IsErrorSheetShown());
}

TEST(StatusSheet, AListShownWhileAnotherIsOpenClosesTheOpenOneFirst) {
  QuorvaneTest::InstallerTestRun run;
  // The first list stays open while a second one is asked for.
  class Nesting final : public InstallerUIHandler {
   public:
    void SetProgressMessage(const char*, const char*, int32_t) override {}
    void UpdateProgress(float, int32_t, const char*) override {}
    void DisableStop() override {}
    Quorvane::STL::String RequestMedia(const char*, const char*, const char*) override { return ""; }
    int32_t ShowErrorList(const InstallerStatusList&, const char* message, const char*, const char*, int32_t) override {
      events += std::string("show ") + message + ";";
      // Only the first list opens another; without this check the nested call would recurse
      // without end.
      if (std::string(message) == "first") {
        EXPECT_TRUE(IsErrorSheetShown());
        EXPECT_TRUE(GetInstallerEngine().ErrorSheetShown.load()) << "the engine does not see the open list";
        EXPECT_EQ(ShowStatusSheet(TwoStatuses(), "second", "OK", nullptr, 1), 1);
      }
      return 1;
    }
    // Runs while the first ShowErrorList is still on the stack, so it can only note the call; the
    // first list returns after the second has been answered.
    void CancelErrorSheet() override { events += "cancel;"; }
    std::string events;
  } nesting;
  InstallerUI::SetHandler(&nesting);
  // A "cancel;" from this call would stand at the front of events and fail the comparison below.
  CancelStatusSheet();  // nothing open: nothing to close
  EXPECT_EQ(ShowStatusSheet(TwoStatuses(), "first", "OK", nullptr, 1), 1);
  // The handler is a local object, so it is taken off before it goes out of scope.
  InstallerUI::SetHandler(nullptr);
  EXPECT_EQ(nesting.events, "show first;cancel;show second;");
  EXPECT_FALSE(IsErrorSheetShown());
}

}  // namespace
