// Mounted volumes from the mount table: any volume holding the check file, or none by that name.
#include "Repack/MediaVolume.h"

#include <gtest/gtest.h>

#include <string>

TEST(MediaVolume, FindsAMountedVolumeThatHoldsTheFile) {
  const std::string any = FindMediaVolume("", "proc/self/status").c_str();
  ASSERT_FALSE(any.empty());
  EXPECT_EQ(any.back(), '/');
  EXPECT_TRUE(FindMediaVolume("", "no/such/file/on/any/volume").empty());
  EXPECT_TRUE(FindMediaVolume("NoSuchVolumeName", "proc/self/status").empty());
  // The proc file system is mounted at /proc: its volume name is "proc".
  EXPECT_EQ(std::string(FindMediaVolume("proc", "self/status").c_str()), "/proc/");
}
