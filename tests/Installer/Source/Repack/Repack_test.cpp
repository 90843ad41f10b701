/*
 * Builds a repack operation from attribute lists and checks the parsed fields, the validation, the
 * estimate of disk space and duration, and what each pass hands on. Make replaces the fixture's
 * operation, and UseTarget gives the installer state a recording target, without which the passes
 * return an error. The type words are registered for the whole suite with converters that copy
 * their arguments into the static fields of Seen, where a test reads them after Execute or
 * Preload. SetUp clears just the call list, so the other fields hold the values of the last
 * Execute until the next one.
 */
#include "Repack/Repack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Repack/ConverterTypes.h"
#include "ScriptModel/SymbolTables.h"
#include "support/InstallerTestRun.h"
#include "support/RecordingTarget.h"

namespace {

// What the last converter call saw.
struct Seen {
  static inline std::vector<std::string> calls;
  static inline RepackSizing sizing;
  // A shallow copy: its target and options still point at the caller's objects, so read them while
  // the operation and its target exist.
  static inline RepackOutput output;
  static inline std::string inputs[8];
  static inline int32_t channels[8];
};

// Stands for the pipeline's converters: the factors, counts and sync flags of their type words.
template <int Inputs, int Sync, int SizeTenths, int DurationTenths>
class TestConverter final : public Converter {
 public:
  // Copies all eight input slots, used or not, so a slot left over from an earlier call cannot
  // pass for one of this call.
  InstallerStatus Repack(const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) override {
    Seen::calls.push_back("repack");
    Seen::sizing = sizing;
    Seen::output = output;
    for (int i = 0; i < 8; ++i) {
      Seen::inputs[i] = inputs.paths[i].c_str();
      Seen::channels[i] = inputs.channels[i];
    }
    return InstallerStatus(InstallerStatus::kMessage, "converted");
  }
  int32_t GetJobSyncFlags() override { return Sync; }
  // The factors are template arguments in tenths because a float cannot be one before C++20: 19
  // becomes 1.9 and 180 becomes 18.
  float GetSizeFactor() override { return static_cast<float>(SizeTenths) / 10.0f; }
  float GetDurationFactor() override { return static_cast<float>(DurationTenths) / 10.0f; }
  // Inputs == 2 stands for two or more, so the "patch" type takes 2, 3 and so on; the others need
  // exactly their number.
  bool AcceptsInputCount(int32_t count) override { return Inputs == 2 ? count > 1 : count == Inputs; }
  InstallerStatus Preload(const char* path, const uint8_t*, const InstallerJobController::ArchiveList&) override {
    Seen::calls.push_back(std::string("preload ") + path);
    return InstallerStatus();
  }
};

// Gives each converter type a plain function of its own, as RegisterConverterType takes a function
// pointer and not a type.
template <typename T>
Converter* MakeConverter() {
  return new T;
}

class RepackTest : public ::testing::Test {
 protected:
  // The table of type words outlives a single test, so it is filled once. The "ogg" factors differ
  // from those of "raw", which lets a test tell from a factor which converter was kept;
  // "emptyfile" has a sync flag of its own for the same reason.
  static void SetUpTestSuite() {
    RegisterConverterType("raw", &MakeConverter<TestConverter<1, 1, 10, 10>>);
    RegisterConverterType("ogg", &MakeConverter<TestConverter<1, 1, 19, 180>>);
    RegisterConverterType("patch", &MakeConverter<TestConverter<2, 1, 10, 15>>);
    RegisterConverterType("emptyfile", &MakeConverter<TestConverter<0, 2, 10, 10>>);
  }
  void SetUp() override { Seen::calls.clear(); }
  // Runs before the members are destroyed, so the operation goes while the test run still exists.
  // The symbols are shared by the process and would otherwise expand names in later tests.
  void TearDown() override {
    delete repack;
    GetSymbols().Clear();
  }

  // Takes names and values in turn. The vector is a copy because the closing null pointer that
  // Create needs is appended to it. The previous operation is deleted, so pointers taken from it
  // are stale after the call; status is passed on without being reset here.
  Repack* Make(std::vector<const char*> attributes) {
    attributes.push_back(nullptr);
    delete repack;
    repack = Repack::Create(attributes.data(), status);
    return repack;
  }
  // A target for the operation's passes; the installer state owns it until the test run ends.
  QuorvaneTest::RecordingTarget* UseTarget(float size = 1.0f, float duration = 1.0f) {
    auto* target = new QuorvaneTest::RecordingTarget;
    target->sizeFactor = size;
    target->durationFactor = duration;
    GetInstallerState().SetRepackTarget(target);
    return target;
  }

  // Declared first, so it is built before the other members and destroyed after them.
  QuorvaneTest::InstallerTestRun run;
  Repack* repack = nullptr;
  InstallerStatus status;
};

TEST_F(RepackTest, InputsTakeTheirPathAndChannelFromTheLastAttribute) {
  // "from" and "input0" both name input 0, so "second.dat" replaces "first.dat". Input 1 is given
  // without a channel and gets its own index, 1.
  Make({"type", "raw", "input1", "b.dat", "from", "first.dat", "input0", "second.dat", "size", "10"});
  EXPECT_EQ(status.level, InstallerStatus::kOk);
  EXPECT_EQ(repack->GetInputPath(0), Quorvane::STL::String("second.dat"));
  EXPECT_EQ(repack->GetInputChannel(1), 1);
  // The explicit channel 0 replaces the channel 1 that plain "input1" had set, together with the
  // path.
  Make({"input1", "b.dat", "input1_channel0", "c.dat", "input3_channel7", "d.dat"});
  EXPECT_EQ(repack->GetInputPath(1), Quorvane::STL::String("c.dat"));
  EXPECT_EQ(repack->GetInputChannel(1), 0);
  EXPECT_EQ(repack->GetInputChannel(3), 7);
  Make({"input2_channel4", "x", "input2_channel0", "y"});
  EXPECT_EQ(repack->GetInputChannel(2), 0);
  EXPECT_EQ(repack->GetInputPath(2), Quorvane::STL::String("y"));
  // Inputs run from 0 to 7, so 8 is one past the end. The channel is checked as well, with a text
  // of its own.
  EXPECT_EQ(repack->SetPathAndChannelForInput("z", 8, 0).level, InstallerStatus::kError);
  EXPECT_STREQ(repack->SetPathAndChannelForInput("z", 0, 9).text.c_str(),
               "Invalid channel 9. (Repack::SetPathAndChannelForInput)");
}

TEST_F(RepackTest, AnOutputWithoutANameTakesInputZerosPath) {
  // There is no "to" attribute here, so the name can come from nowhere but input 0. It is read
  // after Validate.
  Make({"type", "raw", "from", "Data\\file.bin", "size", "3"});
  ASSERT_EQ(repack->Validate().level, InstallerStatus::kOk);
  EXPECT_EQ(repack->GetOutputName(), Quorvane::STL::String("Data\\file.bin"));
}

TEST_F(RepackTest, SizeValues) {
  // A trailing question mark marks the size as approximate. Text without digits gives 0, while
  // leading blanks, a plus sign and trailing letters are passed over. 4294967297 is 2^32 + 1 and
  // keeps its low 32 bits, 1. Twenty nines do not fit 64 bits and end as kNoRepackSize, just as -1
  // does.
  struct Case {
    const char* value;
    uint32_t size;
    bool approximate;
  } cases[] = {{"1234", 1234, false}, {"1234?", 1234, true},         {"", 0, false},
               {"abc", 0, false},     {"-1", kNoRepackSize, false},  {"4294967297", 1, false},
               {"  +56x", 56, false}, {"99999999999999999999", kNoRepackSize, false}};
  for (const Case& c : cases) {
    Make({"size", c.value});
    EXPECT_EQ(repack->GetSize(), c.size) << c.value;
    EXPECT_EQ(repack->IsSizeApproximate(), c.approximate) << c.value;
  }
}

TEST_F(RepackTest, MD5sOfExactly32CharactersOnly) {
  // Plain "md5" belongs to input 0. The value for input 2 has 31 characters: it is dropped without
  // a failure and the digest stays all zero.
  Make({"md5", "00112233445566778899AaBbCcDdEeFf", "md5_input5", "zz112233445566778899aabbccddeeff",
        "md5_input2", "0011223344556677889900112233445"});
  EXPECT_EQ(status.level, InstallerStatus::kOk);
  const uint8_t first[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(repack->GetInputMD5(0), first, 16), 0);
  EXPECT_EQ(repack->GetInputMD5(5)[0], 0x00);  // non-hexadecimal characters count as 0
  EXPECT_EQ(repack->GetInputMD5(5)[1], 0x11);
  const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(repack->GetInputMD5(2), zero, 16), 0);
  EXPECT_EQ(repack->SetMD5ForInput("00112233445566778899AaBbCcDdEeFf", 8).level, InstallerStatus::kError);
}

TEST_F(RepackTest, AttributeFailuresAreMergedAndTheOperationStillReturned) {
  // Two failures in one list: the unknown "colour" and the second "type". Parsing goes on after
  // both, so "from" still takes effect.
  Make({"colour", "red", "type", "raw", "type", "ogg", "from", "a.bin"});
  ASSERT_NE(repack, nullptr);
  EXPECT_EQ(status.level, InstallerStatus::kError);
  // The later of two equal levels wins.
  EXPECT_STREQ(status.text.c_str(), "Can't set multiple converters on a single repack operation! (Repack::SetConverterTo)");
  // 1.0 is the factor of "raw"; "ogg" would give 18.
  EXPECT_EQ(repack->GetConverter()->GetDurationFactor(), 1.0f);  // the first converter stays
  EXPECT_EQ(repack->GetInputPath(0), Quorvane::STL::String("a.bin"));

  // An unknown type word leaves the operation without a converter, which the next steps need.
  Make({"type", "fancy"});
  EXPECT_STREQ(status.text.c_str(), "Unrecognized attribute \"fancy\". (AttributeParser::Parse)");
  EXPECT_EQ(status.action.code, Action::kFromText);
  EXPECT_EQ(repack->GetConverter(), nullptr);
  // With a size and one input set, Validate has nothing left to report, so its result depends on
  // the missing converter alone.
  repack->SetSize("1");
  repack->SetPathAndChannelForInput("x", 0, 0);
  EXPECT_EQ(repack->Validate().level, InstallerStatus::kOk);  // a pass-through converter is put in
  EXPECT_NE(repack->GetConverter(), nullptr);
}

TEST_F(RepackTest, ValidationCountsOnlyTheFirstTwoInputs) {
  // Inputs 0 and 1 are counted, later ones are not: "patch" with inputs 0 and 2 counts as 1 and is
  // refused, while inputs 0 and 1 make 2 and pass. A missing size gives the lower level 2. The
  // messages show backslashes in a name as forward slashes.
  struct Case {
    std::vector<const char*> attributes;
    int32_t level;
    std::string text;
  } cases[] = {
      {{"type", "emptyfile", "from", "a\\b.txt", "size", "0"}, 3,
       "Converter for \"a/b.txt\" cannot take 1 input(s). (Repack::Validate)"},
      {{"type", "emptyfile", "to", "x", "size", "0"}, 0, ""},
      {{"type", "patch", "from", "a", "size", "1"}, 3, "Converter for \"a\" cannot take 1 input(s). (Repack::Validate)"},
      {{"type", "patch", "from", "a", "input2_channel0", "p", "size", "1"}, 3,
       "Converter for \"a\" cannot take 1 input(s). (Repack::Validate)"},
      {{"type", "patch", "from", "a", "input1", "p", "size", "1"}, 0, ""},
      {{"type", "raw", "from", "a\\b"}, 2, "No size was given for \"a/b\". (Repack::Validate)"},
  };
  for (const Case& c : cases) {
    // The attributes are passed by value, so the null pointer that Make appends does not end up in
    // the table.
    Make(c.attributes);
    InstallerStatus validated = repack->Validate();
    EXPECT_EQ(validated.level, c.level) << c.text;
    EXPECT_EQ(std::string(validated.text.c_str()), c.text);
    if (c.level == 2) {
      EXPECT_EQ(validated.action.code, Action::kNone);
    }
    if (c.level == 3) {
      EXPECT_EQ(validated.action.code, Action::kFromText);
    }
  }
}

TEST_F(RepackTest, DiskSpaceAndDurationInSinglePrecision) {
  // Bytes are size times the converter's and the target's size factors: 1000000 * 1.9 * 0.5 =
  // 950000. The weight uses the duration factors: 1000000 * 18 * 6 = 108000000. An unknown size
  // (-1) counts as 1 for both, whatever the factors. 4294967294 rounds up to 2^32 as a float,
  // which does not fit 32 bits, so the bytes stop at 4294967295 while the weight keeps 2^32.
  struct Case {
    const char* type;
    const char* size;
    float targetSize, targetDuration;
    uint32_t bytes;
    float weight;
  } cases[] = {
      {"ogg", "1000000", 0.5f, 6.0f, 950000, 108000000.0f},
      {"raw", "0", 1.0f, 1.0f, 0, 0.0f},
      {"raw", "-1", 0.5f, 6.0f, 1, 1.0f},
      {"raw", "4294967294", 1.0f, 1.0f, 4294967295u, 4294967296.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.size);
    Make({"type", c.type, "from", "f", "size", c.size});
    UseTarget(c.targetSize, c.targetDuration);
    ASSERT_EQ(repack->CalculateDiskSpaceAndInstallDuration().level, InstallerStatus::kOk);
    EXPECT_EQ(repack->DiskBytes, c.bytes);
    EXPECT_EQ(repack->DurationWeight, c.weight);
    // Ends this round's target, so the next round starts without one and sets its own factors.
    GetInstallerState().CloseRepackTarget();
  }
  // A negative value or NaN has no defined conversion to an unsigned integer, so both give 0. A
  // fraction is cut off, not rounded.
  EXPECT_EQ(Repack::ToDiskBytes(-1.0f), 0u);
  EXPECT_EQ(Repack::ToDiskBytes(std::nanf("")), 0u);
  EXPECT_EQ(Repack::ToDiskBytes(12.9f), 12u);
}

TEST_F(RepackTest, EveryPassNeedsARepackTarget) {
  Make({"type", "raw", "from", "f", "size", "1"});
  // The precondition of the whole test: a target left by an earlier test would let the passes
  // succeed.
  ASSERT_EQ(GetInstallerState().GetRepackTarget(), nullptr);
  EXPECT_STREQ(repack->CalculateDiskSpaceAndInstallDuration().text.c_str(),
               "Repack target was unspecified. (Repack::CalculateDiskSpaceAndInstallDuration)");
  EXPECT_STREQ(repack->ConflictCheck().text.c_str(), "Repack target was unspecified. (Repack::ConflictCheck)");
  EXPECT_STREQ(repack->Preflight().text.c_str(), "Repack target was unspecified. (Repack::Preflight)");
  EXPECT_STREQ(repack->Execute().text.c_str(), "Repack target was unspecified. (Repack::Execute)");
  InstallerStatus post = repack->Postflight();
  EXPECT_STREQ(post.text.c_str(), "Repack target was unspecified. (Repack::Postflight)");
  EXPECT_EQ(post.action.code, Action::kFromText);
}

TEST_F(RepackTest, PassStepsGoToTheTargetAndExecuteToTheConverter) {
  GetSymbols().Set("Lang", "enUS");
  // "Lang" is defined and "Big" is not, so one list covers both kinds of symbol.
  Make({"type", "ogg", "from", "Sound\\{Lang}\\a.ogg", "to", "Data\\{Lang}\\a.wav", "options", "o/{Lang}",
        "size", "{Big}?", "input1_channel3", "second"});
  QuorvaneTest::RecordingTarget* target = UseTarget();
  // A warning differs from the default result, which shows that the passes return the target's
  // status and do not make their own.
  target->result = InstallerStatus(InstallerStatus::kWarning, "from the target");
  EXPECT_EQ(repack->ConflictCheck().level, InstallerStatus::kWarning);
  EXPECT_STREQ(repack->Preflight().text.c_str(), "from the target");
  repack->Postflight();
  // The target gets the output name with its symbols already expanded, once for each pass and in
  // the order of the calls.
  EXPECT_EQ(target->calls, (std::vector<std::string>{"conflict Data\\enUS\\a.wav", "preflight Data\\enUS\\a.wav",
                                                     "postflight Data\\enUS\\a.wav"}));
  // Set by hand because the estimate was not run here; Execute hands it to the converter as the
  // weight.
  repack->DurationWeight = 0.25f;
  InstallerStatus executed = repack->Execute();
  EXPECT_STREQ(executed.text.c_str(), "converted");
  EXPECT_EQ(Seen::inputs[0], "Sound\\enUS\\a.ogg");
  EXPECT_EQ(Seen::inputs[1], "second");
  EXPECT_EQ(Seen::channels[1], 3);
  EXPECT_EQ(Seen::output.target, target);
  EXPECT_EQ(Seen::output.expectedStoredSize, kNoRepackSize);
  EXPECT_EQ(*Seen::output.options, Quorvane::STL::String("o/enUS"));
  // "{Big}" is not defined: the expanded size has no digits.
  EXPECT_EQ(Seen::sizing.size, 0u);
  // The question mark behind the undefined symbol still marks the size as approximate.
  EXPECT_EQ(Seen::sizing.sizeIsApproximate, 1);
  EXPECT_EQ(Seen::sizing.weight, 0.25f);
  // A bare attribute list carries no place in an archive, so these keep the values that mean none.
  EXPECT_EQ(Seen::sizing.dataOffset, -1);
  EXPECT_EQ(Seen::sizing.sourceArchive, nullptr);
  EXPECT_EQ(Seen::sizing.line, 0u);
  EXPECT_EQ(repack->GetJobSyncFlags(), 1);
}

TEST_F(RepackTest, JobSyncFlagsAndPreloadFollowTheConverter) {
  Make({"from", "a"});
  // Without a converter there is nobody to ask, and the operation falls back to waiting before it
  // starts.
  EXPECT_EQ(repack->GetJobSyncFlags(), FileOperation::kWaitBefore);
  Make({"type", "emptyfile", "to", "x"});
  EXPECT_EQ(repack->GetJobSyncFlags(), 2);
  // Preload goes by channel, not by input number. Input 0 has channel 0 by its index and input 2
  // is given it, so "a" and "c" are loaded; "b" gets channel 1 from its index and "d" has channel
  // 2, so both are skipped.
  Make({"type", "patch", "from", "a", "input1", "b", "input2_channel0", "c", "input3_channel2", "d"});
  EXPECT_EQ(repack->Preload().level, InstallerStatus::kOk);
  EXPECT_EQ(Seen::calls, (std::vector<std::string>{"preload a", "preload c"}));
}

}  // namespace
