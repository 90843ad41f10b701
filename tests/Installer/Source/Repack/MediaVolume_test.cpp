// Mounted volumes from the mount table: any volume holding the check file, or none by that name.
#include "Repack/MediaVolume.h"

#include <gtest/gtest.h>

#include <string>

TEST(MediaVolume, FindsAMountedVolumeThatHoldsTheFile) {
  const std::string any = FindMountedVolume("", "proc/self/status").c_str();
  ASSERT_FALSE(any.empty());
  EXPECT_EQ(any.back(), '/');
  EXPECT_TRUE(FindMountedVolume("", "no/such/file/on/any/volume").empty());
  EXPECT_TRUE(FindMountedVolume("NoSuchVolumeName", "proc/self/status").empty());
  // The proc file system is mounted at /proc: its volume name is "proc".
  EXPECT_EQ(std::string(FindMountedVolume("proc", "self/status").c_str()), "/proc/");
}
