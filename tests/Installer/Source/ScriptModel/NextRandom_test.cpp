/*
 * Pins the random sequence to a reference generator and checks that concurrent callers neither
 * lose nor repeat a step. Both tests set the shared seed first, because the values depend on it.
 */
#include "ScriptModel/NextRandom.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

uint32_t Step(uint32_t state) { return state * 1103515245u + 12345u; }

TEST(NextRandomTest, TwoStepsOfTheGenerator) {
  SetRandomSeed(0);
  uint32_t state = 0;
  for (int i = 0; i < 100; ++i) {
    uint32_t first = Step(state), second = Step(first);
    state = second;
    // From seed 0 the two states are 12345 and 3554416254; their upper halves are 0 and 54236, so
    // the first value is 54236.
    EXPECT_EQ(NextRandom(), (first & 0xFFFF0000u) | (second >> 16)) << i;
  }
}

TEST(NextRandomTest, ThreadsTakeTheirOwnSteps) {
  SetRandomSeed(42);
  std::vector<uint32_t> values[4];
  std::vector<std::thread> threads;
  for (auto& list : values)
    threads.emplace_back([&list] {
      for (int i = 0; i < 1000; ++i) list.push_back(NextRandom());
    });
  for (auto& thread : threads) thread.join();
  // The same 4000 values as one thread would draw, each drawn once.
  SetRandomSeed(42);
  // Multisets keep repeated values but ignore which thread drew them and when.
  std::multiset<uint32_t> expected, drawn;
  for (int i = 0; i < 4000; ++i) expected.insert(NextRandom());
  for (auto& list : values) drawn.insert(list.begin(), list.end());
  EXPECT_EQ(drawn, expected);
}

}  // namespace
