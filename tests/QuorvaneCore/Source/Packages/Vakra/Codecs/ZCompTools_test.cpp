// The zlib, bzip2 and LZMA blocks against the outside tools that read and write the same streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZComp.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace System_ZComp;

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One row describes both directions between our block and a tool's stream: skip bytes are dropped
// before the tool reads our block, and wrapPrefix is put back before we read the tool's stream.
struct Tool {
  uint8_t type;
  const char* program;
  size_t skip;             // bytes of our block the tool does not read (type byte, LZMA's leading 0)
  const char* decode;      // reads the file named by %s, writes the raw data
  const char* encode;      // reads the file named by %s, writes a stream we wrap in a block
  const char* wrapPrefix;  // bytes put before the tool's stream, type byte first
  // Kept as a number because the LZMA prefix contains a zero byte, where a C string would end
  // after one byte.
  size_t wrapPrefixLength;
};

const Tool kTools[] = {
    {kTypeZlib, "zlib-flate", 1, "zlib-flate -uncompress < %s", "zlib-flate -compress < %s", "\x02", 1},
    {kTypeBzip2, "bzip2", 1, "bzip2 -dc %s", "bzip2 -9 -c %s", "\x10", 1},
    // The 13 bytes after our leading 0 are the header of the tool's "lzma" format.
    {kTypeLzma, "xz", 2, "xz --format=lzma -dc %s", "xz --format=lzma -c %s", "\x12\x00", 2},
};

std::string Format(const char* pattern, const std::string& path) {
  std::string out = pattern;
  // The single quotes keep a path with spaces as one shell argument. The pattern must contain %s,
  // since replace throws when find returns npos.
  out.replace(out.find("%s"), 2, "'" + path + "'");
  return out;
}

// Both tests need inputs that shrink with each of the three methods, so there is no random data
// here.
std::vector<Bytes> Inputs() {
  return {QuorvaneTest::TextBytes(16384, 1), QuorvaneTest::StructuredBytes(4096, 2), Bytes(20000, 0),
          QuorvaneTest::TextBytes(100000, 3)};
}

TEST(ZCompTools, OurBlocksReadByTheTools) {
  QuorvaneTest::TempDir dir;
  for (const Tool& tool : kTools) {
    // GTEST_SKIP returns from the whole test, so tools further down the table are not tried
    // either.
    if (!QuorvaneTest::HaveTool(tool.program)) GTEST_SKIP() << tool.program << " is not installed";
    for (const Bytes& input : Inputs()) {
      Bytes stored(input.size());
      size_t length = stored.size();
      const Method method{tool.type, 0};
      ASSERT_TRUE(Compress(stored.data(), &length, nullptr, input.data(), input.size(), 1, &method));
      // Compress also succeeds when it stores the data raw, so the type byte has to show that the
      // method was really used.
      ASSERT_EQ(stored[0], tool.type);
      const std::string path = dir / "block";
      QuorvaneTest::WriteWholeFile(path, AsString(Bytes(stored.begin() + tool.skip, stored.begin() + length)));
      // Starting at -1 keeps a command that never ran from passing as exit status 0.
      int status = -1;
      const std::string decoded = QuorvaneTest::RunCommand(Format(tool.decode, path), &status);
      EXPECT_EQ(status, 0) << tool.program;
      EXPECT_EQ(decoded, AsString(input)) << tool.program << " on " << input.size() << " bytes";
    }
  }
}

TEST(ZCompTools, ToolStreamsReadByUs) {
  QuorvaneTest::TempDir dir;
  for (const Tool& tool : kTools) {
    if (!QuorvaneTest::HaveTool(tool.program)) GTEST_SKIP() << tool.program << " is not installed";
    for (const Bytes& input : Inputs()) {
      const std::string path = dir / "raw";
      QuorvaneTest::WriteWholeFile(path, AsString(input));
      int status = -1;
      const std::string stream = QuorvaneTest::RunCommand(Format(tool.encode, path), &status);
      ASSERT_EQ(status, 0) << tool.program;
      // Copies by explicit length, so the zero byte of the LZMA prefix is included.
      Bytes block(tool.wrapPrefix, tool.wrapPrefix + tool.wrapPrefixLength);
      const Bytes streamBytes = AsBytes(stream);
      block.insert(block.end(), streamBytes.begin(), streamBytes.end());
      // Decompress takes a block as long as the raw data for a plain copy and refuses a longer
      // one, so the wrapped stream must be strictly shorter.
      ASSERT_LT(block.size(), input.size());
      Bytes out(input.size());
      size_t length = out.size();
      ASSERT_TRUE(Decompress(out.data(), &length, block.data(), block.size())) << tool.program;
      EXPECT_EQ(length, input.size());
      EXPECT_EQ(out, input) << tool.program;
    }
  }
}

TEST(ZCompTools, RawLzmaStreamFromTheToolInOurBlockHeader) {
  if (!QuorvaneTest::HaveTool("xz")) GTEST_SKIP() << "xz is not installed";
  QuorvaneTest::TempDir dir;
  const Bytes input = QuorvaneTest::TextBytes(16384, 4);
  QuorvaneTest::WriteWholeFile(dir / "raw", AsString(input));
  int status = -1;
  // The raw format has no header at all, so the settings given here must match those written into
  // the block header below.
  const Bytes stream = AsBytes(QuorvaneTest::RunCommand(
      "xz --format=raw --lzma1=lc=3,lp=0,pb=2,dict=32KiB -c '" + (dir / "raw") + "'", &status));
  ASSERT_EQ(status, 0);
  // After the type byte and the 0 comes the property byte (2 * 5 + 0) * 9 + 3 = 93, for pb 2, lp 0
  // and lc 3. Then follow the dictionary size 0x8000 (32 KiB) in four bytes and the raw length
  // 0x4000 (16384) in eight, both little-endian.
  Bytes block = {kTypeLzma, 0, (2 * 5 + 0) * 9 + 3, 0, 0x80, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0};
  block.insert(block.end(), stream.begin(), stream.end());
  Bytes out(input.size());
  size_t length = out.size();
  ASSERT_TRUE(Decompress(out.data(), &length, block.data(), block.size()));
  EXPECT_EQ(out, input);
}

}  // namespace
