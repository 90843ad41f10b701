/*
 * Compares the reported bundle path and its parent with the folder taken from /proc/self/exe, then
 * tries buffers that fit exactly or are one byte short.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "Quorvane/Sys/System.h"

namespace {

std::string ExecutableFolder() {
  char path[PATH_MAX + 1];
  // readlink adds no terminating zero, so the returned length alone marks the end of the text.
  const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0) return "";
  std::string text(path, static_cast<size_t>(length));
  return text.substr(0, text.rfind('/'));
}

// The test program is a plain executable: its folder stands for the bundle.
TEST(Bundle, PlainExecutableAndBufferLimits) {
  const std::string folder = ExecutableFolder();
  char bundle[PATH_MAX];
  ASSERT_TRUE(Quorvane::System::GetBundlePath(bundle, sizeof bundle));
  EXPECT_EQ(bundle, folder);
  char parent[PATH_MAX];
  ASSERT_TRUE(Quorvane::System::GetApplicationDirectory(parent, sizeof parent));
  // The parent keeps its final slash, unlike the bundle path: "/a/b" gives "/a/".
  EXPECT_EQ(parent, folder.substr(0, folder.rfind('/') + 1));

  // One more than the length, for the terminating zero.
  const int exact = static_cast<int>(folder.size()) + 1;
  EXPECT_TRUE(Quorvane::System::GetBundlePath(bundle, exact));
  char untouched[] = "untouched";
  EXPECT_FALSE(Quorvane::System::GetBundlePath(untouched, exact - 1));  // would be cut
  EXPECT_STREQ(untouched, "untouched");
  EXPECT_FALSE(Quorvane::System::GetBundlePath(nullptr, 100));
  EXPECT_FALSE(Quorvane::System::GetBundlePath(bundle, 0));
  EXPECT_FALSE(Quorvane::System::GetApplicationDirectory(parent, 0));
}

}  // namespace
