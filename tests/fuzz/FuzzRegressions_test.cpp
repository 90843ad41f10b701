// Replays every committed seed and every input that once crashed a fuzz target
// (tests/fuzz/regressions/<target>/) through its target, so that the normal suite keeps them
// fixed. A target traps on a broken promise, which fails the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"

namespace {

std::vector<std::filesystem::path> Inputs(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path root = std::filesystem::path(QV_TEST_SOURCE_DIR) / "fuzz" / folder;
  if (!std::filesystem::is_directory(root)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

}  // namespace

TEST(FuzzRegressions, EverySeedAndEveryFormerCrash) {
  for (const QuorvaneFuzz::Target& target : QuorvaneFuzz::kTargets) {
    std::vector<std::filesystem::path> files = Inputs(std::string("corpus/") + target.name);
    EXPECT_FALSE(files.empty()) << "no seeds for " << target.name;
    for (const auto& file : Inputs(std::string("regressions/") + target.name)) files.push_back(file);
    for (const auto& file : files) {
      SCOPED_TRACE(file.string());
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0);
    }
  }
}
