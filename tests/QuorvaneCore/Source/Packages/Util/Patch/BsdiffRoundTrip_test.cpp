// Patches made by Debian's `bsdiff`, converted into each of our four forms, must give exactly what
// `bspatch` makes from the same patch; cut-off copies of them must fail, never apply.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "Quorvane/Patch/Patch.h"
#include "Sample/PatchForms.h"
#include "support/TempDir.h"

namespace {

using namespace Quorvane::Patch;
namespace Forms = QuorvaneSample::PatchForms;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::RunCommand;
using QuorvaneTest::WriteWholeFile;

// Feeds pairs of old and new contents to the installed tools, converts the resulting patch into
// the library's forms and applies them in memory. Pairs builds the inputs, Diff writes them to a
// temporary directory and collects the patch with the tool's own output, and ApplyPatch takes a
// converted patch through creation, source check and application. One test runs this path over the
// whole list; the other takes the first pair and damages the patch or the source. Their fixture
// skips both where the tools are not installed.
struct Pair {
  const char* name;
  std::string source;
  std::string target;
};

std::string RandomBytes(std::mt19937& random, size_t count) {
  std::string out(count, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Little-endian words that count up, like a table of offsets in a program.
std::string Offsets(size_t count, uint32_t shift) {
  std::string out;
  // Indices above count / 3 get the shift. For 40000 words that starts at 13334, where 693368
  // becomes 697464 with a shift of 0x1000.
  for (size_t i = 0; i < count; ++i) Forms::AppendLE32(out, static_cast<uint32_t>(i * 52 + (i > count / 3 ? shift : 0)));
  return out;
}

std::vector<Pair> Pairs() {
  // The fixed seed gives the same inputs on each run. The draws come from one sequence, so a
  // RandomBytes call added before others changes the data of the later pairs.
  std::mt19937 random(1234);
  std::vector<Pair> pairs;

  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the release notes\n";
  std::string edited = text;
  for (size_t at = 100; at + 20 < edited.size(); at += 997) edited.replace(at, 4, "EDIT!");
  edited.insert(edited.size() / 2, "a new paragraph in the middle\n");
  pairs.push_back({"text edits", text, edited});

  std::string binary = RandomBytes(random, 300000);
  std::string changed = binary;
  // The string grows while the loop runs: insertions fall at 5000, 45000 and so on up to 285000,
  // eight in all, adding 5600 bytes before 3000 are erased.
  for (size_t at = 5000; at < changed.size(); at += 40000) changed.insert(at, RandomBytes(random, 700));
  changed.erase(150000, 3000);
  for (size_t at = 777; at < changed.size(); at += 1311) changed[at] = static_cast<char>(changed[at] + 3);
  pairs.push_back({"binary with insertions and deletions", binary, changed});

  pairs.push_back({"shifted offsets", Offsets(40000, 0), Offsets(40000, 0x1000)});
  // The tool cannot read empty files; one byte is the least it takes.
  pairs.push_back({"one-byte target", binary.substr(0, 5000), "x"});
  pairs.push_back({"one-byte source", "x", text.substr(0, 5000)});
  pairs.push_back({"identical files", text, text});
  pairs.push_back({"unrelated files", RandomBytes(random, 20000), RandomBytes(random, 30000)});
  return pairs;
}

struct Made {
  std::string source;
  std::string expected;
  std::string bsdiff;
};

// Uses the same four file names in dir each time, so a call overwrites the files of the one
// before; the result holds copies. The checks are EXPECT because ASSERT cannot stand in a function
// that returns a value.
Made Diff(const QuorvaneTest::TempDir& dir, const Pair& pair) {
  WriteWholeFile(dir / "old", pair.source);
  WriteWholeFile(dir / "new", pair.target);
  int status = -1;
  RunCommand("bsdiff " + (dir / "old") + " " + (dir / "new") + " " + (dir / "patch"), &status);
  EXPECT_EQ(status, 0) << pair.name;
  RunCommand("bspatch " + (dir / "old") + " " + (dir / "out") + " " + (dir / "patch"), &status);
  EXPECT_EQ(status, 0) << pair.name;
  return {pair.source, ReadWholeFile(dir / "out"), ReadWholeFile(dir / "patch")};
}

// Recognise, verify, apply: what the patch-file unit and the installer do with a patch.
bool ApplyPatch(const std::string& patchBytes, const std::string& source, std::string* target) {
  std::unique_ptr<Patch> patch(CreatePatchFromMemory(patchBytes.data(), patchBytes.size()));
  if (patch == nullptr) return false;
  if (!patch->VerifySource(source.data(), source.size(), nullptr)) return false;
  // The size comes from the patch. From here on target has that length even if Apply fails, so its
  // content counts only when true is returned.
  target->assign(patch->GetTargetSize(), '\0');
  return patch->Apply(source.data(), source.size(), target->data(), target->size());
}

class BsdiffRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QuorvaneTest::HaveTool("bsdiff") || !QuorvaneTest::HaveTool("bspatch")) {
      GTEST_SKIP() << "bsdiff and bspatch are not installed (scripts/install-deps.sh)";
    }
  }
};

TEST_F(BsdiffRoundTrip, EveryFormGivesWhatBspatchGives) {
  QuorvaneTest::TempDir dir;
  for (const Pair& pair : Pairs()) {
    Made made = Diff(dir, pair);
    ASSERT_TRUE(made.expected == pair.target) << pair.name;
    for (Forms::Form form : Forms::kAllForms) {
      std::string patch = Forms::Convert(made.bsdiff, made.source, made.expected, form);
      ASSERT_FALSE(patch.empty()) << pair.name << ", " << Forms::FormName(form);
      std::string target;
      EXPECT_TRUE(ApplyPatch(patch, made.source, &target)) << pair.name << ", " << Forms::FormName(form);
      EXPECT_TRUE(target == made.expected) << pair.name << ", " << Forms::FormName(form);
    }
  }
}

TEST_F(BsdiffRoundTrip, CutOffPatchesFail) {
  QuorvaneTest::TempDir dir;
  std::vector<Pair> pairs = Pairs();
  Made made = Diff(dir, pairs[0]);
  for (Forms::Form form : Forms::kAllForms) {
    std::string patch = Forms::Convert(made.bsdiff, made.source, made.expected, form);
    ASSERT_FALSE(patch.empty());
    // Below 300 bytes the cut moves one byte at a time, then by 97: 299, 300, 397. The full length
    // is left out, since the whole patch is meant to apply.
    for (size_t length = 0; length < patch.size(); length += length < 300 ? 1 : 97) {
      // An exact-size copy, so that the sanitizers see any read past the end.
      std::string cut = patch.substr(0, length);
      cut.shrink_to_fit();
      std::string target;
      EXPECT_FALSE(ApplyPatch(cut, made.source, &target)) << Forms::FormName(form) << " cut at " << length;
    }
    // Applied to another source, every form refuses at verification or application.
    std::string other = made.source;
    // The length stays the same and one bit changes, so only the content can reveal the wrong
    // source.
    other[10] ^= 1;
    std::string target;
    EXPECT_FALSE(ApplyPatch(patch, other, &target)) << Forms::FormName(form);
  }
}

}  // namespace
