/*
 * Compares what Quorvane::System reports about processor, memory, host name and command line with
 * what Linux says through /proc, nproc, lscpu and hostname. Expected values are read while the
 * tests run, so they follow the machine instead of being fixed. The core count, feature and
 * frequency checks are left out where the tool or /proc line they need is missing. The data folder
 * is steered through environment variables and a temporary directory instead.
 */
#include "Quorvane/Sys/System.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "support/ScopedEnvironment.h"
#include "support/Skips.h"
#include "support/TempDir.h"

namespace System = Quorvane::System;
using QuorvaneTest::ScopedEnvironment;

namespace {

// Command output ends in a newline that would spoil an exact comparison. Only newlines and spaces
// at the end are cut, and from a copy, so the caller's string stays whole.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The flags line of the first processor in /proc/cpuinfo, with spaces around each flag.
std::string CpuFlags() {
  std::istringstream in(QuorvaneTest::ReadWholeFile("/proc/cpuinfo"));
  std::string line;
  while (std::getline(in, line)) {
    // The added spaces let the first and last flag be found by the same search as those in the
    // middle. With no such line the result is empty, which the caller takes as a reason to skip.
    if (line.rfind("flags", 0) == 0) return " " + line.substr(line.find(':') + 1) + " ";
  }
  return {};
}

}  // namespace

TEST(SystemQueries, ProcessorCountsMatchTheSystemTools) {
  const int logical = std::stoi(QuorvaneTest::RunCommand("nproc"));
  System::CpuInfo info{};
  ASSERT_TRUE(System::GetCpuInfo(&info));
  EXPECT_EQ(info.one, 1u);
  EXPECT_EQ(info.logicalCount, static_cast<uint32_t>(logical));
  EXPECT_EQ(info.physicalCount, static_cast<uint32_t>(System::GetCpuCount()));
  EXPECT_EQ(info.features, System::GetCpuFeatures());
  EXPECT_GE(System::GetCpuCount(), 1);
  EXPECT_LE(System::GetCpuCount(), logical);

  // With every online processor available, the cores are the distinct (core, socket) pairs.
  if (QuorvaneTest::HaveTool("lscpu") && logical == std::stoi(QuorvaneTest::RunCommand("nproc --all"))) {
    std::istringstream in(QuorvaneTest::RunCommand("lscpu -p=CORE,SOCKET"));
    std::set<std::string> cores;
    std::string line;
    while (std::getline(in, line)) {
      // Lines starting with # are lscpu's header. Two hardware threads of one core print the same
      // pair and the set keeps one: 0,0 0,0 1,0 1,0 gives two cores.
      if (!line.empty() && line[0] != '#') cores.insert(line);
    }
    EXPECT_EQ(System::GetCpuCount(), static_cast<int>(cores.size()));
  }
}

TEST(SystemQueries, FeatureBitsFollowTheProcessorFlags) {
  const std::string flags = CpuFlags();
  if (flags.empty()) QV_SKIP_ON_THIS_MACHINE() << "no flags line in /proc/cpuinfo";
  // The kernel lists SSE3 as pni, so that flag's name differs from its constant.
  struct Case {
    const char* flag;
    uint32_t bit;
  } cases[] = {{"mmx", System::kCpuMMX},   {"sse", System::kCpuSSE},     {"sse2", System::kCpuSSE2},
               {"pni", System::kCpuSSE3}, {"sse4_1", System::kCpuSSE4}};
  const uint32_t features = System::GetCpuFeatures();
  for (const Case& c : cases) {
    // Searching with the spaces matches whole names; without them sse would also be found inside
    // sse2.
    const bool listed = flags.find(std::string(" ") + c.flag + " ") != std::string::npos;
    EXPECT_EQ((features & c.bit) != 0, listed) << c.flag;
  }
  // AltiVec is a PowerPC extension, so its bit must stay clear on an x86 processor.
  EXPECT_EQ(features & System::kCpuAltiVec, 0u);
}

TEST(SystemQueries, MemoryAndFrequency) {
  std::istringstream in(QuorvaneTest::ReadWholeFile("/proc/meminfo"));
  std::string name;
  long long kilobytes = 0;
  in >> name >> kilobytes;
  ASSERT_EQ(name, "MemTotal:");
  // MemTotal counts units of 1024 bytes: 2048 there means 2097152 bytes here.
  EXPECT_EQ(System::GetPhysicalMemory(), kilobytes * 1024);

  const uint64_t hertz = System::GetCpuFrequency();
  if (QuorvaneTest::ReadWholeFile("/proc/cpuinfo").find("cpu MHz") != std::string::npos) {
    // The clock speed differs between machines, so only a wide range is required: above 100 MHz
    // and below 20 GHz.
    EXPECT_GT(hertz, 100000000u);
    EXPECT_LT(hertz, 20000000000u);
  }
  EXPECT_EQ(System::GetProcessId(), getpid());
}

TEST(SystemQueries, MachineNameIsTheHostName) {
  const std::string host = Trimmed(QuorvaneTest::RunCommand("hostname"));
  char name[256] = {};
  System::GetMachineName(name, sizeof name);
  EXPECT_EQ(name, host);

  // Four bytes hold three characters and the terminator, so a host called builder must come back
  // as bui. The buffer starts without any zero byte, which means the terminator has to be written
  // by the call.
  char small[4] = {'x', 'x', 'x', 'x'};
  System::GetMachineName(small, sizeof small);
  EXPECT_EQ(std::string(small), host.substr(0, 3));
  char untouched[2] = {'z', 'z'};
  // With size 0 there is no room even for a terminator, so the buffer must keep its z. The null
  // call below passes by merely returning.
  System::GetMachineName(untouched, 0);
  EXPECT_EQ(untouched[0], 'z');
  System::GetMachineName(nullptr, 10);
}

TEST(SystemQueries, SharedDataFolderFollowsTheDataHome) {
  QuorvaneTest::TempDir dir;
  char folder[1024];
  {
    // The trailing slash is deliberate: the expected path has a single slash before Quorvane.
    ScopedEnvironment data("XDG_DATA_HOME", (dir / "data/").c_str());
    ASSERT_TRUE(System::GetSharedDataFolder(folder, sizeof folder));
    EXPECT_EQ(std::string(folder), dir / "data/Quorvane");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
    char small[1000];
    // The same folder was accepted with 1024 bytes, so the smallest size allowed lies above 1000
    // and at most at 1024.
    EXPECT_FALSE(System::GetSharedDataFolder(small, sizeof small));
    EXPECT_FALSE(System::GetSharedDataFolder(nullptr, 2048));
  }
  {
    // A relative data home does not count; the home folder's default applies.
    ScopedEnvironment home("HOME", dir.Path().c_str());
    ScopedEnvironment data("XDG_DATA_HOME", "relative/data");
    ASSERT_TRUE(System::GetSharedDataFolder(folder, sizeof folder));
    EXPECT_EQ(std::string(folder), dir / ".local/share/Quorvane");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
  }
  {
    ScopedEnvironment data("XDG_DATA_HOME", (dir / "file/sub").c_str());
    // A regular file stands where the path needs a directory, so file/sub/Quorvane cannot be
    // created and the call must report failure.
    QuorvaneTest::WriteWholeFile(dir / "file", "in the way");
    EXPECT_FALSE(System::GetSharedDataFolder(folder, sizeof folder));
  }
}

TEST(SystemQueries, CommandLineHoldsTheProgramArguments) {
  System::CommandLine commandLine;
  const std::string raw = QuorvaneTest::ReadWholeFile("/proc/self/cmdline");
  std::vector<std::string> expected;
  // Each argument ends with a zero byte, so the next one starts just past it: for a, 0, b, 0 the
  // position goes 0, 2, 4 and the loop ends. Empty arguments are kept as empty strings.
  for (size_t at = 0; at < raw.size(); at = raw.find('\0', at) + 1) expected.push_back(raw.c_str() + at);
  ASSERT_EQ(commandLine.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < commandLine.Count(); ++i) EXPECT_EQ(commandLine[i], expected[static_cast<size_t>(i)]);
  // The array ends with a null pointer like argv, and an index just outside either end gives null
  // too.
  EXPECT_EQ(commandLine.Arguments()[commandLine.Count()], nullptr);
  EXPECT_EQ(commandLine[commandLine.Count()], nullptr);
  EXPECT_EQ(commandLine[-1], nullptr);
}
