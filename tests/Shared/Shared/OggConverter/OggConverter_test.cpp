/*
 * Turns generated PCM into Ogg files, runs them through the converter and compares the resulting
 * WAV image with the one oggdec gives for the same file. The fixture supplies a temporary folder
 * and the encoding step, while small helpers bridge between strings and the converter's buffer and
 * read header fields back out. Comparing against a reference decoder means that no expected sample
 * values are kept here. The callback test at the end works on a plain byte array, so it runs
 * without the Vorbis tools.
 */
#include "Shared/OggConverter/OggConverter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Sample/OggSamples.h"
#include "support/TempDir.h"

namespace {

using QuorvaneSample::PcmShape;

std::string Image(const OggWavBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

// Starts at the highest byte and shifts it up as the lower ones follow, so the bytes 44 AC 00 00
// give 0xAC44, which is 44100. The cast to uint8_t keeps a byte of 0x80 or more from being
// sign-extended into the bits above it.
uint32_t LE32(const std::string& image, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(image[offset + static_cast<size_t>(i)]);
  return value;
}

uint32_t LE16(const std::string& image, size_t offset) {
  return static_cast<uint8_t>(image[offset]) | (static_cast<uint32_t>(static_cast<uint8_t>(image[offset + 1])) << 8);
}

bool Convert(const std::string& ogg, OggWavBuffer& out) {
  return ConvertOggToWav(reinterpret_cast<const uint8_t*>(ogg.data()), static_cast<uint32_t>(ogg.size()), out);
}

class OggConverterTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so a machine without the tools
  // reports skipped tests instead of failures.
  void SetUp() override {
    if (!QuorvaneTest::HaveTool("oggenc") || !QuorvaneTest::HaveTool("oggdec")) GTEST_SKIP() << "vorbis-tools missing";
  }
  // A failed encoding is recorded as a test failure, but the path is returned all the same, so the
  // caller goes on and its own checks fail too.
  std::string Encode(const PcmShape& shape, const std::string& name, unsigned seed = 1) {
    const std::string path = dir / name;
    EXPECT_TRUE(QuorvaneSample::EncodeOgg(shape, seed, path));
    return path;
  }
  QuorvaneTest::TempDir dir;
};

// For mono and stereo our RIFF/WAVE layout is the one oggdec writes (44-byte header, 16-bit
// signed little-endian PCM), so the whole image must be byte-identical.
TEST_F(OggConverterTest, DecodesToTheSameImageAsOggdec) {
  const PcmShape shapes[] = {
      {1, 22050, 22050, false}, {2, 44100, 44100, false}, {1, 8000, 100, false},  {2, 48000, 480000, false},
      {2, 32000, 64000, true},  {1, 11025, 30000, true},  {2, 44100, 1, false},
  };
  int index = 0;
  for (const PcmShape& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.channels << " ch, " << shape.rate << " Hz, " << shape.frames
                                    << " frames" << (shape.silent ? ", silent" : ""));
    ++index;
    const std::string path = Encode(shape, "sample" + std::to_string(index) + ".ogg", static_cast<unsigned>(index));
    const std::string reference = QuorvaneSample::DecodeWithOggdec(path);
    // A 44-byte reference would be a bare header; even the one-frame stereo shape must add its 4
    // bytes of samples.
    ASSERT_GT(reference.size(), 44u);
    OggWavBuffer out;
    ASSERT_TRUE(Convert(QuorvaneTest::ReadWholeFile(path), out));
    const std::string image = Image(out);
    // Stops here on a size mismatch, so the header reads below stay inside an image known to be
    // longer than 44 bytes.
    ASSERT_EQ(image.size(), reference.size());
    // Compared as a bool so that a mismatch does not print both images; the longest shape has
    // 1,920,000 bytes of samples.
    EXPECT_TRUE(image == reference);
    EXPECT_EQ(LE16(image, 22), static_cast<uint32_t>(shape.channels));
    EXPECT_EQ(LE32(image, 24), static_cast<uint32_t>(shape.rate));
    // Bytes per second: 44100 Hz in stereo gives 44100 * 2 * 2 = 176400.
    EXPECT_EQ(LE32(image, 28), static_cast<uint32_t>(shape.rate * shape.channels * 2));
    EXPECT_EQ(LE16(image, 32), static_cast<uint32_t>(shape.channels * 2));
    // The data size leaves out the whole header and the RIFF size only its first 8 bytes: a
    // 48-byte image holds 4 here and 40 at offset 4.
    EXPECT_EQ(LE32(image, 40), image.size() - 44);
    EXPECT_EQ(LE32(image, 4), image.size() - 8);
  }
}

// The buffer is resized keeping nothing it needs: an earlier, larger content is replaced.
TEST_F(OggConverterTest, ReusesAnOutputBufferOfAnotherSize) {
  const std::string path = Encode({1, 16000, 1600, false}, "short.ogg");
  OggWavBuffer out(1 << 20);
  // The filler makes leftovers visible: 1600 mono frames need 44 + 3200 = 3244 bytes, so a buffer
  // left at its old size or content would not match.
  std::memset(out.Data(), 0x5A, out.Size());
  ASSERT_TRUE(Convert(QuorvaneTest::ReadWholeFile(path), out));
  EXPECT_TRUE(Image(out) == QuorvaneSample::DecodeWithOggdec(path));
}

// oggdec decodes a chained file whose links differ in rate; by design we refuse it, because one
// WAV header cannot describe both links.
TEST_F(OggConverterTest, RefusesAChainWhoseRateChanges) {
  const std::string first = QuorvaneTest::ReadWholeFile(Encode({2, 44100, 4410, false}, "a.ogg"));
  const std::string second = QuorvaneTest::ReadWholeFile(Encode({2, 48000, 4800, false}, "b.ogg"));
  OggWavBuffer out;
  // Two complete Ogg files placed end to end form a chained stream; the same buffer is used again
  // below, so a refused conversion must leave it usable.
  EXPECT_FALSE(Convert(first + second, out));
  // A chain whose links agree decodes to both links' samples, as oggdec gives them.
  const std::string same = first + QuorvaneTest::ReadWholeFile(Encode({2, 44100, 2000, false}, "c.ogg", 7));
  QuorvaneTest::WriteWholeFile(dir / "chain.ogg", same);
  ASSERT_TRUE(Convert(same, out));
  EXPECT_TRUE(Image(out) == QuorvaneSample::DecodeWithOggdec(dir / "chain.ogg"));
}

TEST(OggMemoryCallbacks, KeepTheCursorInsideTheData) {
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  OggMemorySource source{bytes, sizeof bytes, 0};
  uint8_t out[16] = {};
  EXPECT_EQ(OggMemoryCallbacks::Read(out, 1, 4, &source), 4u);
  EXPECT_EQ(out[3], 3);
  EXPECT_EQ(OggMemoryCallbacks::Read(out, 1, 100, &source), 6u);  // only what remains
  EXPECT_EQ(OggMemoryCallbacks::Read(out, 1, 1, &source), 0u);
  EXPECT_EQ(OggMemoryCallbacks::Seek(&source, -1, SEEK_SET), -1);
  // The refused seek must not move the cursor from 10, where the reads left it.
  EXPECT_EQ(OggMemoryCallbacks::Tell(&source), 10);
  EXPECT_EQ(OggMemoryCallbacks::Seek(&source, 0, SEEK_END), 0);  // exactly the end is allowed
  EXPECT_EQ(OggMemoryCallbacks::Tell(&source), 10);
  EXPECT_EQ(OggMemoryCallbacks::Seek(&source, 1, SEEK_END), -1);
  EXPECT_EQ(OggMemoryCallbacks::Seek(&source, -4, SEEK_CUR), 0);
  EXPECT_EQ(OggMemoryCallbacks::Tell(&source), 6);
  EXPECT_EQ(OggMemoryCallbacks::Seek(&source, 2, 7), 0);  // an unknown origin keeps the cursor
  EXPECT_EQ(OggMemoryCallbacks::Tell(&source), 6);
  // From position 6 four bytes remain, enough for one of the three four-byte elements asked for.
  // The expected 4 shows that the result counts bytes, not elements.
  EXPECT_EQ(OggMemoryCallbacks::Read(out, 4, 3, &source), 4u);  // whole elements only
  EXPECT_EQ(OggMemoryCallbacks::Close(&source), 0);
}

}  // namespace
