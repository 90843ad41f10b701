/*
 * Checks how command-line arguments become option values looked up by number, with a fresh
 * InstallerOptions for each test.
 */
#include "Application/InstallerOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Wraps the arguments as main would get them: the program name first, a null pointer last and left
// out of the count. Two arguments make a vector of four and a count of 3.
InstallerOptions Parsed(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "installer");
  arguments.push_back(nullptr);
  InstallerOptions options;
  options.Parse(static_cast<int>(arguments.size() - 1), arguments.data());
  return options;
}

TEST(InstallerOptionsTest, ValuesByIndex) {
  // Mixes both spellings, the value as the next argument and the value after "=".
  InstallerOptions options = Parsed({"--destination", "/Games/Example", "--cancelAt", "50", "--weaksignaturecheck", "1",
                                     "--skippostlaunch=yes", "--externallocalizationxml", "/l.xml"});
  EXPECT_TRUE(options.IsParsed());
  EXPECT_EQ(options.GetOptionValue(16), "/Games/Example");
  EXPECT_EQ(options.GetOptionValue(28), "50");
  EXPECT_EQ(options.GetOptionValue(15), "1");
  EXPECT_EQ(options.GetOptionValue(17), "yes");
  EXPECT_EQ(options.GetOptionValue(11), "/l.xml");
  // An index that was given no value reads as an empty string, even a negative one.
  for (int index : {0, 1, 2, 3, 4, 5, 27, 29, -1}) EXPECT_EQ(options.GetOptionValue(index), "") << index;
}

TEST(InstallerOptionsTest, PatchListKeepsEveryValue) {
  InstallerOptions options = Parsed({"--patchlist", "a.VKR", "--patchlist", "b.VKR"});
  // The lookup by number gives the last of the repeated values; the list keeps both in order.
  EXPECT_EQ(options.GetOptionValue(19), "b.VKR");
  EXPECT_EQ(options.GetPatchListOption(), (Quorvane::STL::Vector<Quorvane::STL::String>{"a.VKR", "b.VKR"}));
}

TEST(InstallerOptionsTest, UnknownOptionEndsTheReading) {
  InstallerOptions options = Parsed({"--tomes", "/data", "--nosuchoption", "x", "--cancelAt", "10"});
  EXPECT_EQ(options.GetOptionValue(23), "/data");
  // Options before the unknown one keep their values; --cancelAt comes after it and stays empty.
  EXPECT_EQ(options.GetOptionValue(28), "");
}

TEST(InstallerOptionsTest, ReadOnceAndPassthroughWithoutQuotes) {
  const char* first[] = {"installer", "--passthroughparams", "-a \"b c\"", nullptr};
  const char* second[] = {"installer", "--passthroughparams", "other", nullptr};
  InstallerOptions options;
  options.Parse(3, first);
  options.Parse(3, second);  // read once per process
  EXPECT_EQ(options.GetPassthroughParameters(), "-a b c");
  // This path comes from a setter, not from an argument, yet is read through the same lookup.
  options.SetOpenedFilePath("/opened/file");
  EXPECT_EQ(options.GetOptionValue(1), "/opened/file");
}

}  // namespace
