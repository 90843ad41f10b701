// RequestBudget: what a download cap lets peers ask for over time, and whose turn it is while the
// budget is spent.
#include <gtest/gtest.h>

#include <cstdint>

#include "Downloader/RequestBudget.h"

namespace {

using Downloader::RequestBudget;
constexpr uint64_t kMillisecond = 1000000;
constexpr uint64_t kStart = 1000 * kMillisecond;
constexpr uint32_t kBlock = 16384;

// One peer asking every 10 ms for as many blocks as it may: over any span it asks no more than
// the cap allows plus the saved half second and one block, and close to that much.
TEST(RequestBudget, AskedBytesFollowTheCapOverAnySpan) {
  for (const uint32_t cap : {3000u, 10000u, 131072u, 10000000u}) {
    SCOPED_TRACE(cap);
    RequestBudget budget;
    uint64_t waiting = 0;
    uint64_t asked = 0;
    uint64_t askedAtSecond = 0;
    for (uint64_t now = kStart; now <= kStart + 20000 * kMillisecond; now += 10 * kMillisecond) {
      if (budget.MayAsk(now, cap, &waiting)) {
        while (true) {
          asked += kBlock;
          if (!budget.Spend(kBlock)) break;
        }
      }
      if (now == kStart + 1000 * kMillisecond) askedAtSecond = asked;
    }
    const double span = 19.0;
    const double later = static_cast<double>(asked - askedAtSecond);
    EXPECT_LE(later, cap * span + cap / 2.0 + kBlock);
    EXPECT_GE(later, cap * span - kBlock);
    EXPECT_LE(static_cast<double>(askedAtSecond), cap * 1.0 + kBlock);
  }
}

// Three peers asking every 10 ms in the same order, as the session pumps them: each gets its
// turn in about equal shares, though the first always asks first. When one goes away the others
// wait for it only a moment, and then share the cap between them.
TEST(RequestBudget, TheLongestWaitingPeerGoesNextAndAGoneOneIsForgotten) {
  constexpr uint32_t kCap = 10000;
  RequestBudget budget;
  uint64_t waiting[3] = {};
  uint64_t granted[3] = {};
  uint64_t now = kStart;
  const auto round = [&](int peers) {
    for (int peer = 0; peer < peers; ++peer) {
      if (!budget.MayAsk(now, kCap, &waiting[peer])) continue;
      ++granted[peer];
      budget.Spend(kBlock);
    }
    now += 10 * kMillisecond;
  };
  for (int i = 0; i < 3000; ++i) round(3);  // 30 s: some 18 blocks
  for (const uint64_t count : granted) {
    EXPECT_GE(count, 5u);
    EXPECT_LE(count, 7u);
  }
  const uint64_t before[2] = {granted[0], granted[1]};
  for (int i = 0; i < 3000; ++i) round(2);
  for (int peer = 0; peer < 2; ++peer) {
    EXPECT_GE(granted[peer] - before[peer], 8u) << peer;
    EXPECT_LE(granted[peer] - before[peer], 10u) << peer;
  }
}

}  // namespace
