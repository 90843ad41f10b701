// The BSDIFF40 applier and the zero-run expansion on hand-made payloads: the edge cases of the
// format and a table of damaged payloads that must fail cleanly.
#include "BSDiff.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Memory.h"
#include "Sample/PatchForms.h"

namespace {

using namespace Quorvane::Patch;
namespace Forms = QuorvaneSample::PatchForms;

const std::string kSource = "abcdefgh";

// Applies to kSource giving "bcdeXYZgh": four bytes of source + 1, three extra bytes, a seek past
// "f", then "gh" unchanged.
Forms::Delta SampleDelta() {
  Forms::Delta delta;
  delta.targetSize = 9;
  delta.control = {{4, 3, 2}, {2, 0, 0}};
  delta.diff = std::string("\1\1\1\1\0\0", 6);
  delta.extra = "XYZ";
  return delta;
}

bool Apply(const std::string& payload, std::string* target, size_t targetLength, const std::string& source = kSource) {
  target->assign(targetLength, '?');
  return ApplyBSDiff(payload.data(), payload.size(), target->data(), targetLength, source.data(), source.size());
}

void SetWord(std::string& bytes, size_t at, uint32_t value) { Quorvane::Bytes::StoreLE32(&bytes[at], value); }

TEST(BSDiff, AppliesThePublishedControlScheme) {
  std::string target;
  ASSERT_TRUE(Apply(Forms::WriteBSDIFF40(SampleDelta()), &target, 9));
  EXPECT_EQ(target, "bcdeXYZgh");

  // The high halves of the header's 8-byte fields are not read.
  std::string payload = Forms::WriteBSDIFF40(SampleDelta());
  SetWord(payload, 12, 0xFFFFFFFF);
  SetWord(payload, 20, 0x12345678);
  SetWord(payload, 28, 1);
  ASSERT_TRUE(Apply(payload, &target, 9));
  EXPECT_EQ(target, "bcdeXYZgh");

  // An empty target from a bare header.
  Forms::Delta empty;
  std::string bare = Forms::WriteBSDIFF40(empty);
  ASSERT_EQ(bare.size(), kBSDiffHeaderSize);
  EXPECT_TRUE(Apply(bare, &target, 0));
}

TEST(BSDiff, SourcePositionsOutsideTheSourceKeepTheDiffByte) {
  // A negative seek moves below the source's start; later bytes run past its end. Negative zero
  // (bit 31 alone) is a length of 0.
  Forms::Delta delta;
  delta.targetSize = 12;
  delta.control = {{0, 0, -3}, {5, 0, 4}, {7, 0, 0}};
  delta.diff = std::string("\1\1\1\1\1\2\2\2\2\2\2\2", 12);
  std::string payload = Forms::WriteBSDIFF40(delta);
  SetWord(payload, 32, 0x80000000);  // the first add length: -0
  std::string target;
  ASSERT_TRUE(Apply(payload, &target, 12));
  // Positions -3..1, then 6..12 of "abcdefgh".
  EXPECT_EQ(target, std::string("\1\1\1bc", 5) + "ij" + std::string(5, '\2'));
}

TEST(BSDiff, DamagedPayloadsFail) {
  // Each case edits either the delta before it is written or the written bytes.
  using DeltaEdit = std::function<void(Forms::Delta&)>;
  using ByteEdit = std::function<void(std::string&)>;
  struct Case {
    const char* name;
    DeltaEdit editDelta;
    ByteEdit editBytes;
    size_t targetLength = 9;
  } cases[] = {
      {"bad signature", nullptr, [](std::string& p) { p[7] = '1'; }},
      {"target size differs", nullptr, nullptr, 10},
      {"negative control length", nullptr, [](std::string& p) { SetWord(p, 8, 0x80000018); }},
      {"negative diff length", nullptr, [](std::string& p) { SetWord(p, 16, 0x80000006); }},
      {"control block past the end", nullptr, [](std::string& p) { SetWord(p, 8, 0x7FFFFFFF); }},
      {"diff block past the end", nullptr, [](std::string& p) { SetWord(p, 16, 40); }},
      {"control ends inside a triple", nullptr, [](std::string& p) { SetWord(p, 8, 20); }},
      {"control block not used up", [](Forms::Delta& d) { d.control.push_back({0, 0, 0}); }},
      {"diff block not used up", [](Forms::Delta& d) { d.diff += 'd'; }},
      {"extra block not used up", [](Forms::Delta& d) { d.extra += 'e'; }},
      {"negative add length", [](Forms::Delta& d) { d.control[0][0] = -4; }},
      {"add past the target", [](Forms::Delta& d) { d.control[1][0] = 3; }},
      {"add past the diff block", [](Forms::Delta& d) { d.diff.pop_back(), d.extra += 'e'; }},
      {"negative copy length", [](Forms::Delta& d) { d.control[0][1] = -3; }},
      {"copy past the target", [](Forms::Delta& d) { d.control[1][1] = 1; }},
      {"copy past the extra block", [](Forms::Delta& d) { d.extra.pop_back(); }},
      {"huge counts", [](Forms::Delta& d) { d.control[0] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}; }},
      {"more triples than target bytes", [](Forms::Delta& d) { d.control.insert(d.control.begin(), 9, {0, 0, 0}); }},
  };
  for (const Case& c : cases) {
    Forms::Delta delta = SampleDelta();
    if (c.editDelta) c.editDelta(delta);
    std::string payload = Forms::WriteBSDIFF40(delta);
    if (c.editBytes) c.editBytes(payload);
    std::string target;
    EXPECT_FALSE(Apply(payload, &target, c.targetLength)) << c.name;
  }

  std::string payload = Forms::WriteBSDIFF40(SampleDelta());
  for (size_t length = 0; length < payload.size(); ++length) {
    // An exact-size copy, so that the sanitizers see any read past the end.
    std::unique_ptr<char[]> cut(new char[length + 1]);
    std::memcpy(cut.get(), payload.data(), length);
    std::string target(9, '?');
    EXPECT_FALSE(ApplyBSDiff(cut.get(), length, target.data(), 9, kSource.data(), kSource.size())) << length;
  }
}

struct Expanded {
  bool ok = false;
  std::string bytes;
};
Expanded Expand(const std::string& packed, uint32_t adjustment, size_t targetLength) {
  size_t length = 0;
  uint8_t* output = ExpandBSD0(packed.data(), packed.size(), adjustment, targetLength, &length);
  if (output == nullptr) return {};
  Expanded result{true, std::string(reinterpret_cast<char*>(output), length)};
  Quorvane::Memory::Free(output);
  return result;
}

// A payload for a 12-byte target "\0 x 6 abcdef" taken whole from the extra block, and its runs
// written by hand: 44 literal bytes (header and control), six zeros, six literals.
struct HandPacked {
  std::string payload;
  std::string runs;
};
HandPacked HandPackedSample() {
  Forms::Delta delta;
  delta.targetSize = 12;
  delta.control = {{0, 12, 0}};
  delta.extra = std::string(6, '\0') + "abcdef";
  HandPacked sample{Forms::WriteBSDIFF40(delta), {}};
  sample.runs.push_back(static_cast<char>(0x80 | 43));
  sample.runs += sample.payload.substr(0, 44);
  sample.runs += '\x05';
  sample.runs += "\x85" "abcdef";
  return sample;
}
std::string Stored(uint32_t size, const std::string& runs) {
  std::string out;
  Forms::AppendLE32(out, size);
  return out + runs;
}

TEST(BSDiff, ZeroRunsExpandToThePayload) {
  HandPacked sample = HandPackedSample();
  ASSERT_EQ(sample.payload.size(), 56u);
  Expanded expanded = Expand(Stored(56, sample.runs), 0, 12);
  ASSERT_TRUE(expanded.ok);
  EXPECT_EQ(expanded.bytes, sample.payload);

  // In an old-format patch the stored size counts the 24-byte header as well.
  expanded = Expand(Stored(56 + 24, sample.runs), 24, 12);
  ASSERT_TRUE(expanded.ok);
  EXPECT_EQ(expanded.bytes, sample.payload);

  // A run longer than the space left is cut to fit.
  std::string longLast = sample.runs.substr(0, 45) + '\x05' + '\xFF' + "abcdef" + std::string(122, 'z');
  expanded = Expand(Stored(56, longLast), 0, 12);
  ASSERT_TRUE(expanded.ok);
  EXPECT_EQ(expanded.bytes, sample.payload);

  std::string target(12, '?');
  ASSERT_TRUE(ApplyBSD0(Stored(56, sample.runs).data(), sample.runs.size() + 4, 0, target.data(), 12, nullptr, 0));
  EXPECT_EQ(target, std::string(6, '\0') + "abcdef");

  // The converter's packing of a larger payload round-trips too.
  Forms::Delta delta;
  delta.targetSize = 1000;
  delta.control = {{600, 400, 0}};
  delta.diff = std::string(600, '\0');
  for (size_t i = 0; i < 600; i += 37) delta.diff[i] = static_cast<char>(i);
  for (size_t i = 0; i < 400; ++i) delta.extra += static_cast<char>(i % 3 == 0 ? 0 : i);
  std::string payload = Forms::WriteBSDIFF40(delta);
  expanded = Expand(Forms::PackZeroRuns(payload, static_cast<uint32_t>(payload.size())), 0, 1000);
  ASSERT_TRUE(expanded.ok);
  EXPECT_EQ(expanded.bytes, payload);
}

TEST(BSDiff, DamagedZeroRunsFailBeforeOrWhileExpanding) {
  HandPacked sample = HandPackedSample();
  struct Case {
    const char* name;
    std::string packed;
    uint32_t adjustment = 0;
    size_t targetLength = 12;
  } cases[] = {
      {"no stored size", "\x38\0\0", 0},
      {"literal run cut short", Stored(56, sample.runs.substr(0, sample.runs.size() - 1))},
      {"runs end before the output is full", Stored(56, sample.runs.substr(0, 45) + '\x05')},
      {"stored size larger than the payload", Stored(57, sample.runs + '\0')},
      {"stored size smaller than the payload", Stored(55, sample.runs)},
      {"stored size below the old header", Stored(20, sample.runs), 24},
      {"stored size without the old header", Stored(56, sample.runs), 24},
      {"huge stored size", Stored(0xFFFFFFFF, sample.runs)},
      {"payload for another target", Stored(56, sample.runs), 0, 13},
      {"header cut short", Stored(56, sample.runs.substr(0, 20))},
      {"not a payload", Stored(56, "\x7F")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Expand(c.packed, c.adjustment, c.targetLength).ok) << c.name;
    std::string target(c.targetLength, '?');
    EXPECT_FALSE(ApplyBSD0(c.packed.data(), c.packed.size(), c.adjustment, target.data(), c.targetLength, nullptr, 0))
        << c.name;
  }
  std::string whole = Stored(56, sample.runs);
  for (size_t length = 0; length < whole.size(); ++length) {
    std::unique_ptr<char[]> cut(new char[length + 1]);
    std::memcpy(cut.get(), whole.data(), length);
    size_t expandedLength = 0;
    EXPECT_EQ(ExpandBSD0(cut.get(), length, 0, 12, &expandedLength), nullptr) << length;
  }
}

}  // namespace
