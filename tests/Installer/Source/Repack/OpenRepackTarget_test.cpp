// The repack_into operation: its attributes, its checks, and a fresh current target per pass that
// the repacks of the block write into.
#include "Repack/OpenRepackTarget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ConflictManager/ConflictManager.h"
#include "VKRTarget.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

std::unique_ptr<OpenRepackTarget> Make(std::initializer_list<const char*> pairs, InstallerStatus* status = nullptr) {
  std::vector<const char*> list(pairs);
  // Create gets no count: the list alternates attribute names and values, and the null marks its
  // end.
  list.push_back(nullptr);
  OpenRepackTarget* operation = nullptr;
  InstallerStatus made = OpenRepackTarget::Create(&operation, list.data());
  if (status) *status = made;
  // The caller owns the operation. If Create leaves the pointer null, the result is empty, so
  // check the status before using it where the attributes may be refused.
  return std::unique_ptr<OpenRepackTarget>(operation);
}

TEST(OpenRepackTarget, Attributes) {
  InstallerStatus status;
  // Values carry several parts. "replace/keep it" splits at the slash into strategy 2 and the text
  // "keep it"; " 123?" gives size 123 despite the leading blank, with the question mark making it
  // approximate; "4-*-9" starts at 4, and the star leaves the end at 0xFFFFFFFF whatever follows.
  auto op = Make({"type", "vkr", "container", "Data\\base.vkr", "conflict", "replace/keep it", "size", " 123?",
                  "filerange", "4-*-9"},
                 &status);
  EXPECT_EQ(status.level, 0) << status.text;
  EXPECT_EQ(op->GetRepackType(), OpenRepackTarget::kVKR);
  EXPECT_EQ(op->GetConflict().strategy, 2);
  EXPECT_STREQ(op->GetConflict().text.c_str(), "keep it");
  EXPECT_EQ(op->GetSize(), 123u);
  EXPECT_TRUE(op->IsSizeApproximate());
  EXPECT_EQ(op->GetRangeFirst(), 4u);
  EXPECT_EQ(op->GetRangeLast(), 0xFFFFFFFFu);

  EXPECT_EQ(Make({"type", "file", "uninstall", "skip"})->GetUninstall().type, UninstallInfo::kSkip);
  // Recursive uninstallation is for folders only.
  EXPECT_EQ(Make({"type", "file", "uninstall", "recursive"})->Validate().level, InstallerStatus::kError);

  // These fail in Create already. "VKR" is refused where "vkr" passes above, so the type's value
  // is case-sensitive.
  for (auto pairs : {std::initializer_list<const char*>{"type", "VKR"}, {"conflict", "maybe"}, {"colour", "red"},
                     {"uninstall", "never"}}) {
    Make(pairs, &status);
    EXPECT_EQ(status.level, InstallerStatus::kError) << *pairs.begin();
  }
  EXPECT_EQ(Make({"container", "x.vkr"})->Validate().level, InstallerStatus::kError);
}

TEST(OpenRepackTarget, EachPassMakesAFreshCurrentTarget) {
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  GetConflictManager().Clear();
  // The relative container name "base.vkr" is resolved against this path, so it must be set before
  // the checks run.
  GetInstallerState().CurrentTargetPath = dir.Path().c_str();
  // Inside the script's first pass, where the conflict manager plans the container.
  GetInstallerState().CurrentPassIndex = 1;
  auto op = Make({"type", "vkr", "container", "base.vkr"});
  ASSERT_EQ(op->Validate().level, 0);
  const InstallerStatus checked = op->ConflictCheck();
  EXPECT_EQ(checked.level, 0) << checked.text.c_str();
  const std::string container = dir / "base.vkr";
  // Paths may come back with backslashes, so they are brought to one form before they are
  // compared.
  auto slashed = [](std::string path) {
    for (char& c : path) c = c == '\\' ? '/' : c;
    return path;
  };
  const std::string working = slashed(GetConflictManager().GetWorkingPath(1, container.c_str()).c_str());
  // The planned container is written under another path, so the checks below must look there.
  ASSERT_NE(working, container);
  RepackTarget* checking = GetCurrentRepackTarget();
  ASSERT_NE(checking, nullptr);
  EXPECT_TRUE(checking->IsArchive());
  // The conflict check left its own target current; it is closed here so that Execute starts
  // without one.
  EXPECT_EQ(GetInstallerState().CloseRepackTarget().level, 0);

  EXPECT_EQ(op->Execute().level, 0);
  EXPECT_EQ(slashed(GetInstallerState().WriteCacheBackupPath.c_str()), working + ".writeCacheBackup");
  RepackTarget* target = GetCurrentRepackTarget();
  RepackTarget::OpenResult opened = target->Open("a.txt", "", 5, "", 0);
  ASSERT_EQ(opened.status.level, 0) << opened.status.text;
  // The offset of -1 gives no position, and the five bytes match the size announced to Open.
  EXPECT_EQ(target->Write(opened.handle, "hello", 5, -1).level, 0);
  EXPECT_EQ(target->Close(opened.handle).level, 0);
  EXPECT_EQ(GetInstallerState().CloseRepackTarget().level, 0);
  // The archive is read back only after the target is closed, and from the working path, not the
  // container's.
  ASSERT_TRUE(QuorvaneTest::WithArchive(working, 0, [](Quorvane::Vakra::Archive* archive) {
    EXPECT_EQ(QuorvaneTest::ReadOrMissing(archive, "a.txt"), "hello");
  }));
  // The conflict manager is shared by the whole process, so this test's plan must not reach the
  // next one.
  GetConflictManager().Clear();
}

}  // namespace
