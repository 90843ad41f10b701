/*
 * Runs the script elements that set the installer's current target, source and base folders,
 * creating each operation from an attribute array and calling its passes directly, without the
 * script parser. Results are read from the shared InstallerState, so each test begins with an
 * InstallerTestRun and sets the fields it depends on. Create reports through its status argument
 * and still returns an object, which the first test goes on to validate even after a failed parse.
 */
#include "Operations/PathOperations.h"

#include <gtest/gtest.h>

#include <memory>

#include "ScriptModel/InstallerJobController.h"
#include "support/InstallerTestRun.h"

namespace {

std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }

TEST(PathOperations, LocationsAndTheirFolders) {
  QuorvaneTest::InstallerTestRun run;
  InstallerState& state = GetInstallerState();
  state.InstallPath = "\\games\\Game\\";
  state.BaseUninstallPath = "\\games\\Game\\Uninstall\\";
  struct Case {
    std::vector<const char*> attributes;
    bool parses;
    std::string target;  // after Execute; "?" when validation fails
  };
  // Attributes are name and value pairs closed by a null pointer. A repeated attribute takes the
  // later value, so root followed by user gives the install folder.
  const Case cases[] = {
      {{"location", "root", nullptr}, true, ""},
      {{"location", "user", nullptr}, true, "\\games\\Game\\"},
      {{"location", "uninstall", nullptr}, true, "\\games\\Game\\Uninstall\\"},
      {{"location", "appdata_common", nullptr}, true, "\\games\\Game\\"},
      {{"location", "Desktop", nullptr}, false, "?"},
      {{nullptr}, true, "?"},
      {{"location", "root", "destination", "user", nullptr}, true, "\\games\\Game\\"},
      {{"where", "root", nullptr}, false, "?"},
  };
  for (const Case& item : cases) {
    InstallerStatus status;
    std::unique_ptr<OpenTargetPath> open(OpenTargetPath::Create(item.attributes.data(), status));
    EXPECT_EQ(status.level == InstallerStatus::kOk, item.parses) << status.text;
    state.CurrentTargetPath = "unchanged";
    const InstallerStatus valid = open->Validate();
    // The mark differs from "", which is a real result: root leaves the target path empty. An
    // element without attributes parses, and it is Validate that asks for the location.
    if (item.target == "?") {
      if (item.parses) {
        EXPECT_NE(S(valid.text).find("Location not specified."), std::string::npos) << valid.text;
      }
      EXPECT_EQ(valid.level, InstallerStatus::kError);
      continue;
    }
    EXPECT_EQ(valid.level, InstallerStatus::kOk);
    state.CurrentTargetPath.clear();
    EXPECT_EQ(open->Execute().level, InstallerStatus::kOk);
    EXPECT_EQ(S(state.CurrentTargetPath), item.target);
  }
  // The state outlives the test's locals, so the folders set above are emptied again.
  state.InstallPath.clear();
  state.BaseUninstallPath.clear();
}

TEST(PathOperations, EndsEmptyTheirFolderAndBaseActsOnlyWhenExecuted) {
  QuorvaneTest::InstallerTestRun run;
  InstallerState& state = GetInstallerState();
  InstallerStatus status;
  const char* root[] = {"location", "root", nullptr};
  std::unique_ptr<OpenSourcePath> source(OpenSourcePath::Create(root, status));
  std::unique_ptr<CloseSourcePath> closeSource(CloseSourcePath::Create(nullptr, status));
  state.CurrentSourcePath = "outer\\";
  // The root location replaces "outer\" instead of being appended to it, and this happens in
  // ConflictCheck. Its closing partner empties the path in Postflight.
  EXPECT_EQ(source->ConflictCheck().level, InstallerStatus::kOk);
  EXPECT_EQ(S(state.CurrentSourcePath), "");
  state.CurrentSourcePath = "x";
  EXPECT_EQ(closeSource->Postflight().level, InstallerStatus::kOk);
  EXPECT_EQ(S(state.CurrentSourcePath), "");
  const char* base[] = {"path", "Data\\", nullptr};
  std::unique_ptr<OpenBasePath> openBase(OpenBasePath::Create(base, status));
  std::unique_ptr<CloseBasePath> closeBase(CloseBasePath::Create(nullptr, status));
  // Validate leaves the base path alone. Execute sets it to "Data\" and the closing Execute
  // empties it.
  EXPECT_EQ(openBase->Validate().level, InstallerStatus::kOk);
  EXPECT_EQ(S(state.CurrentBasePath), "");
  openBase->Execute();
  EXPECT_EQ(S(state.CurrentBasePath), "Data\\");
  closeBase->Execute();
  EXPECT_EQ(S(state.CurrentBasePath), "");
  const char* stray[] = {"path", "x", nullptr};
  // The closing element takes no path attribute, so only the status matters and the returned
  // object is deleted at once.
  delete CloseTargetPath::Create(stray, status);
  EXPECT_EQ(status.level, InstallerStatus::kError);
}

}  // namespace
