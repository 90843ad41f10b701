/*
 * Checks that nested progress ranges turn local positions from 0 to 1 into one overall fraction
 * that does not run backwards. A ProgressStack maps a position through the open range and sends it
 * to the headless UI, and Reports reads the recorded fractions back. One test runs random
 * operations against a plain arithmetic model, another uses the stack from two threads. The UI's
 * record is shared, so the fixture clears it around each test.
 */
#include "ScriptModel/ProgressStack.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "HeadlessInstallerUI.h"

namespace {

// What the progress bar was sent, in order.
std::vector<float> Reports() {
  std::vector<float> reports;
  for (const HeadlessInstallerUI::Record& record : GetHeadlessInstallerUI().Records())
    if (record.kind == HeadlessInstallerUI::Kind::kProgress) reports.push_back(record.fraction);
  return reports;
}

// The nested ranges as plain arithmetic, one thread.
struct Model {
  struct Range {
    float base, scale;
  };
  std::vector<Range> ranges{{0.0f, 1.0f}};
  float last = 0;
  std::vector<float> reports;

  void Push(float offset, float size) {
    Range top = ranges.back();
    // A child range lies inside its parent: pushing (0.5, 0.1) onto base 0.02 and scale 0.96 gives
    // base 0.5 and scale 0.096.
    ranges.push_back({top.base + offset * top.scale, top.scale * size});
    Set(0);
  }
  void Pop() {
    if (ranges.size() > 1) ranges.pop_back();
  }
  void Set(float x) {
    float v = ranges.back().scale * x + ranges.back().base;
    // The comparison is with the last position reported, not the last one set, so small moves add
    // up until together they reach 0.001.
    if (v - last >= 0.001f) {
      float r = v + 0.001f;
      reports.push_back(r >= 1.0f ? 1.0f : r);
      last = v;
    }
  }
};

class ProgressStackTest : public ::testing::Test {
 protected:
  void SetUp() override { GetHeadlessInstallerUI().Clear(); }
  void TearDown() override { GetHeadlessInstallerUI().Clear(); }
  ProgressStack stack;
};

TEST_F(ProgressStackTest, InstallerRangesReportAsTheBarExpects) {
  stack.Push(0, 0.01f);
  EXPECT_TRUE(Reports().empty());  // position 0 has not moved
  stack.Pop();
  stack.Push(0.02f, 0.96f);
  // Push itself reports the start of the new range: 0.02 plus the 0.001 added to each report.
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_FLOAT_EQ(Reports()[0], 0.021f);
  stack.Pop();

  stack.SetPosition(0.9995f);
  stack.SetPosition(1.0f);  // less than 0.001 further: not reported
  // 0.9995 plus 0.001 passes the end and is cut to 1.0, while LastReported keeps the 0.9995
  // without the addition.
  EXPECT_EQ(Reports().back(), 1.0f);
  EXPECT_EQ(Reports().size(), 2u);
  EXPECT_FLOAT_EQ(stack.LastReported(), 0.9995f);
  stack.SetPosition(0.5f);  // never backwards
  EXPECT_EQ(Reports().size(), 2u);

  stack.Reset();
  stack.SetPosition(1.0f);
  EXPECT_EQ(Reports().back(), 1.0f);
  EXPECT_EQ(stack.Depth(), 1);
}

TEST_F(ProgressStackTest, CloseReportsAndEmptyRanges) {
  stack.SetPosition(0.1f);
  stack.SetPosition(0.1005f);  // remembered only when reported
  stack.SetPosition(0.1012f);
  // 0.1012 is 0.0012 beyond 0.1. Had 0.1005 been remembered, the last step would be just 0.0007
  // and go unreported.
  EXPECT_EQ(Reports().size(), 2u);

  stack.Push(0.5f, 0);  // a weight-0 operation: every position is its base
  stack.SetPosition(0.7f);
  stack.SetPosition(1.0f);
  EXPECT_FLOAT_EQ(stack.LastReported(), 0.5f);
  stack.Pop();
}

TEST_F(ProgressStackTest, TimingEndsWithItsRange) {
  stack.Push(0.02f, 0.96f);
  stack.StartTiming();
  stack.Push(0, 0.5f);
  EXPECT_TRUE(stack.IsTiming());
  stack.Pop();
  EXPECT_TRUE(stack.IsTiming());  // not the timed range
  stack.Pop();
  EXPECT_FALSE(stack.IsTiming());
  stack.Pop();  // only the root is left: nothing to pop
  EXPECT_EQ(stack.Depth(), 1);
}

TEST_F(ProgressStackTest, MatchesAModelOfNestedRanges) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> fraction(0.0f, 1.0f);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    stack.Reset();
    GetHeadlessInstallerUI().Clear();
    Model model;
    for (int step = 0; step < 400; ++step) {
      switch (random() % 4) {
        case 0: {
          // This break leaves the switch before either side pushes, so the stack and the model
          // stay at the same depth, at most 9.
          if (model.ranges.size() > 8) break;
          float offset = fraction(random), size = fraction(random) * (1 - offset);
          stack.Push(offset, size);
          model.Push(offset, size);
          break;
        }
        case 1:
          stack.Pop();
          model.Pop();
          break;
        default: {
          float x = fraction(random);
          stack.SetPosition(x);
          model.Set(x);
        }
      }
      ASSERT_EQ(stack.Depth(), static_cast<int32_t>(model.ranges.size()));
    }
    // The floats are compared exactly, so the model's arithmetic must round just as the stack's
    // does.
    EXPECT_EQ(Reports(), model.reports);
    EXPECT_EQ(stack.LastReported(), model.last);
  }
}

TEST_F(ProgressStackTest, WriterThreadKeepsToItsOwnRanges) {
  // The install thread's operation range stays open while a write job on another thread pushes and
  // pops a range per file; neither pops the other's range.
  stack.Push(0.02f, 0.96f);
  stack.Push(0.0f, 0.5f);
  std::thread writer([this] {
    for (int file = 0; file < 2000; ++file) {
      float cursor = stack.GetCursor();
      stack.Push(cursor, 0.0001f);
      // The cursor has to outlive the Pop below, because the next round starts from it: 2000 steps
      // of 0.0001 bring it to about 0.2.
      stack.SetCursor(cursor + 0.0001f);
      stack.SetPosition(1);
      stack.Pop();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    stack.Push(0.5f, 0.1f);
    stack.SetPosition(0.5f);
    stack.Pop();
  }
  writer.join();
  // The root and the two ranges opened before the threads started.
  EXPECT_EQ(stack.Depth(), 3);
  EXPECT_NEAR(stack.GetCursor(), 0.2f, 1e-3);
  std::vector<float> reports = Reports();
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]);
}

}  // namespace
