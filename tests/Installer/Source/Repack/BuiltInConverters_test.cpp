// The converters' own rules: what each accepts and costs, and the two that write at once.
#include "Repack/BuiltInConverters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Repack/ConverterTypes.h"
#include "Repack/RepackTarget.h"
#include "ScriptModel/JobWaits.h"
#include "support/CapturingTarget.h"
#include "support/InstallerTestRun.h"
#include "support/RepackFixtures.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using QuorvaneTest::CapturingTarget;

// Checks the converters one at a time, without an install pass around them. A table test looks
// each one up by its type word and compares its fixed answers. The other tests call Repack
// directly with a record set and a CapturingTarget, then judge the returned status and the calls
// or bytes the target noted. The target is made with new and ended with ReleaseTarget, so
// everything read from it has to be read before that.
struct Records : QuorvaneTest::RepackRecordSet {
  Records() : RepackRecordSet("", "Data\\new.bin") {}
};

TEST(BuiltInConverters, TypeWordsCountsAndFactors) {
  RegisterBuiltInConverters();
  struct Case {
    const char* word;
    int32_t accepted;
    int32_t sync;
    float size;
    float duration;
  } cases[] = {{"raw", 1, 1, 1.0f, 1.0f},          {"vkrcopy", 1, 1, 1.0f, 0.2f},  {"ogg", 1, 1, 1.9f, 18.0f},
               {"copypatch", 1, 1, 1.0f, 1.0f},    {"deletemarker", 0, 2, 1.0f, 1.0f},
               {"emptyfile", 0, 2, 1.0f, 1.0f}};
  for (const Case& c : cases) {
    ConverterFactory factory = FindConverterType(c.word);
    // Fatal, because the next line calls the factory and a null one would crash the whole test
    // program.
    ASSERT_NE(factory, nullptr) << c.word;
    std::unique_ptr<Converter> converter(factory());
    // Acceptance is exact, not a minimum: "raw" must take 1 input and refuse 0, 2 and 3, while
    // "emptyfile" must take 0 and refuse the rest.
    for (int32_t n = 0; n <= 3; ++n) EXPECT_EQ(converter->AcceptsInputCount(n), n == c.accepted) << c.word << " " << n;
    EXPECT_EQ(converter->GetJobSyncFlags(), c.sync) << c.word;
    EXPECT_EQ(converter->GetSizeFactor(), c.size) << c.word;
    EXPECT_EQ(converter->GetDurationFactor(), c.duration) << c.word;
  }
}

TEST(BuiltInConverters, EmptyFileOpensAndClosesOrAbortsAfterAWarning) {
  QuorvaneTest::InstallerTestRun run;
  Records records;
  auto* target = new CapturingTarget(nullptr);
  EmptyFileConverter converter;
  EXPECT_EQ(converter.Repack(records.Inputs(), records.Output(target), RepackSizing()).level, 0);
  // No write stands between the two calls: opening and closing alone make the empty file.
  EXPECT_EQ(target->calls, (std::vector<std::string>{"open Data\\new.bin", "close"}));

  // The target keeps adding to its list, so the first run's open and close would otherwise spoil
  // the second comparison.
  target->calls.clear();
  target->openStatus = InstallerStatus(InstallerStatus::kWarning, "almost full");
  InstallerStatus status = converter.Repack(records.Inputs(), records.Output(target), RepackSizing());
  EXPECT_EQ(status.level, InstallerStatus::kWarning);
  // A warning from the open is enough to end in an abort instead of a close, and Repack hands that
  // warning back.
  EXPECT_EQ(target->calls, (std::vector<std::string>{"open Data\\new.bin", "abort"}));
  target->ReleaseTarget();
}

TEST(BuiltInConverters, DeleteMarkerNeedsAnArchiveTarget) {
  QuorvaneTest::InstallerTestRun run;
  Records records;
  auto* target = new CapturingTarget(nullptr);
  DeleteMarkerConverter converter;
  InstallerStatus status = converter.Repack(records.Inputs(), records.Output(target), RepackSizing());
  EXPECT_EQ(status.level, InstallerStatus::kError);
  // The text is checked too, so that an error from some other step does not pass for the missing
  // archive.
  EXPECT_NE(std::string(status.text.c_str()).find("(RepackTarget::GetVKRArchive)"), std::string::npos) << status.text;
  target->ReleaseTarget();
}

TEST(BuiltInConverters, RawTakesItsInputFromTheNewestArchiveOfItsChannel) {
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  const char* names[] = {"older.vkr", "newer.vkr", "patch.vkr"};
  const char* contents[] = {"from the older archive", "from the newer archive", "from the patch archive"};
  Quorvane::Vakra::Archive* archives[3] = {};
  for (int i = 0; i < 3; ++i) {
    // All three archives hold the same entry name with different contents, so the output bytes
    // alone tell which one was read.
    ASSERT_TRUE(QuorvaneTest::MakeArchive(dir / names[i], {{"Data\\file.txt", contents[i], 0x200}}));
    ASSERT_TRUE(ZFileOpenArchive((dir / names[i]).c_str(), 0, 0, &archives[i]));
  }
  GetInstallerState().PushArchive(0, archives[0]);
  // Newest means pushed last on channel 0, which is why the order of these two pushes decides the
  // expected text.
  GetInstallerState().PushArchive(0, archives[1]);
  // Without an MD5 the patch archives are not searched.
  GetInstallerState().AddPatchArchive(archives[2]);

  QuorvaneTest::RepackRecordSet records("Data\\file.txt", "file.txt");
  auto* target = new CapturingTarget(nullptr);
  PassthroughConverter converter;
  EXPECT_EQ(converter.Repack(records.Inputs(), records.Output(target), RepackSizing()).level, 0);
  // A good status from Repack does not mean the bytes have arrived; the output is compared only
  // after the queued jobs have run.
  EXPECT_EQ(WaitForJobs(false).level, 0);
  EXPECT_EQ(target->outputs["file.txt"], "from the newer archive");
  target->ReleaseTarget();
}

}  // namespace
