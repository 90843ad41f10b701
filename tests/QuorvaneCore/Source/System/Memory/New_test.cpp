// The downloader's global allocation operators, linked into this program alone: every form hands
// out usable blocks from the core allocator, releasing null does nothing, and exhaustion ends the
// process as the core allocator does, even for the forms that must not throw.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "Quorvane/Sys/New.h"

namespace {

constexpr size_t kHuge = std::numeric_limits<size_t>::max() / 2;

struct Counted {
  explicit Counted(int v) : value(v) { ++alive; }
  ~Counted() { --alive; }
  int value;
  static int alive;
};
int Counted::alive = 0;

TEST(GlobalNew, EveryFormGivesUsableBlocks) {
  auto* one = new Counted(7);
  EXPECT_EQ(one->value, 7);
  delete one;
  auto* many = new Counted[3]{Counted(1), Counted(2), Counted(3)};
  EXPECT_EQ(many[2].value, 3);
  delete[] many;
  EXPECT_EQ(Counted::alive, 0);

  auto* quiet = new (std::nothrow) char[100];
  ASSERT_NE(quiet, nullptr);
  std::memset(quiet, 1, 100);
  delete[] quiet;

  auto* tagged = new (0u, __FILE__, __LINE__, "Counted") Counted(9);
  EXPECT_EQ(tagged->value, 9);
  delete tagged;
  auto* taggedArray = new (0u, __FILE__, __LINE__, "bytes") char[64];
  std::memset(taggedArray, 2, 64);
  delete[] taggedArray;

  // Null does nothing.
  ::operator delete(nullptr);
  ::operator delete[](nullptr);
  delete static_cast<Counted*>(nullptr);

  // The standard containers allocate through it.
  std::vector<std::string> texts(1000, std::string(100, 'x'));
  std::map<int, std::string> map;
  for (int i = 0; i < 1000; ++i) map[i] = texts[static_cast<size_t>(i)];
  EXPECT_EQ(map[999].size(), 100u);
}

TEST(GlobalNewDeathTest, ExhaustionEndsTheProcess) {
  EXPECT_DEATH((void)::operator new(kHuge), "Out of memory");
  EXPECT_DEATH((void)::operator new[](kHuge), "Out of memory");
  EXPECT_DEATH((void)::operator new(kHuge, std::nothrow), "Out of memory");
  EXPECT_DEATH((void)::operator new(kHuge, 0u, __FILE__, __LINE__, "huge"), "Out of memory");
}

}  // namespace
