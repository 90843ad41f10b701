/*
 * Decodes Ogg files made on the spot with oggenc and checks the WAV that comes out, or the reason
 * given when decoding fails. Each test builds its input through the fixture's Ogg(), may cut,
 * damage or join the bytes, and passes them to InstallerDecompressOgg through Decode(). Good input
 * is compared with the shared converter, and bad input must name the decoder call or the property
 * that was wrong.
 */
#include "Repack/InstallerOgg.h"

#include <gtest/gtest.h>

#include <string>

#include "Sample/OggSamples.h"
#include "support/TempDir.h"

namespace {

using QuorvaneSample::PcmShape;

constexpr const char* kPrefix = "Couldn't decompress Ogg data: ";

class InstallerOggTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!QuorvaneTest::HaveTool("oggenc")) GTEST_SKIP() << "vorbis-tools missing";
  }
  // The counter gives each file its own name, so one test can encode several.
  std::string Ogg(const PcmShape& shape, unsigned seed = 3) {
    const std::string path = dir / ("s" + std::to_string(count++) + ".ogg");
    EXPECT_TRUE(QuorvaneSample::EncodeOgg(shape, seed, path));
    return QuorvaneTest::ReadWholeFile(path);
  }
  static InstallerStatus Decode(const std::string& bytes, OggWavBuffer& out) {
    return InstallerDecompressOgg(reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size()), out);
  }
  QuorvaneTest::TempDir dir;
  int count = 0;
};

TEST_F(InstallerOggTest, DecodesAndAgreesWithTheSharedConverter) {
  const std::string ogg = Ogg({2, 44100, 22050, false});
  OggWavBuffer ours;
  OggWavBuffer shared;
  InstallerStatus status = Decode(ogg, ours);
  EXPECT_EQ(status.level, InstallerStatus::kOk);
  ASSERT_TRUE(ConvertOggToWav(reinterpret_cast<const uint8_t*>(ogg.data()), static_cast<uint32_t>(ogg.size()), shared));
  // Stops here on different sizes, before the byte comparison.
  ASSERT_EQ(ours.Size(), shared.Size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ours.Data()), ours.Size()),
            std::string(reinterpret_cast<const char*>(shared.Data()), shared.Size()));
}

TEST_F(InstallerOggTest, ABadFileFailsWithTheReason) {
  const std::string good = Ogg({2, 22050, 44100, false});
  std::string damaged = good;
  // Audio pages past the headers, overwritten: their checksums fail and the decoder meets a hole.
  for (size_t i = good.size() / 2; i < good.size() / 2 + 64; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  // Two Ogg files end to end form a valid chained stream, so opening succeeds and the change of
  // rate appears only at the second link.
  std::string chained = Ogg({2, 44100, 4410, false}) + Ogg({2, 48000, 4800, false});
  std::string channelsChange = Ogg({1, 44100, 4410, false}) + Ogg({2, 44100, 4410, false});
  struct Case {
    const char* name;
    std::string bytes;
    // Reasons ending in "=-" require a negative decoder code but leave its exact value open.
    std::string reason;
  } cases[] = {
      {"not ogg", std::string(4096, 'x'), "ov_open_callbacks=-"},
      {"empty", std::string(), "ov_open_callbacks=-"},
      {"headers cut", good.substr(0, 200), "ov_open_callbacks=-"},
      {"six channels", Ogg({6, 44100, 4410, false}), "channels=6."},
      {"damaged audio", damaged, "ov_read=-"},
      {"rate changes", chained, "sample rate not constant, 44100:48000."},
      {"channels change", channelsChange, "channel count not constant, 1:2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OggWavBuffer out;
    InstallerStatus status = Decode(c.bytes, out);
    EXPECT_EQ(status.level, InstallerStatus::kError);
    EXPECT_EQ(status.action.code, Action::kFileError);
    const std::string text = status.text.c_str();
    EXPECT_EQ(text.rfind(kPrefix, 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(text.find("(InstallerDecompressOgg)"), std::string::npos) << text;
  }
}

// A file cut inside its audio is not always an error for the decoder: the samples up to the cut
// are all it can give, and they must be exactly the leading samples of the whole file.
TEST_F(InstallerOggTest, ATruncatedFileGivesAPrefixOfTheSamplesOrFails) {
  const std::string whole = Ogg({1, 22050, 66150, false});
  OggWavBuffer full;
  ASSERT_EQ(Decode(whole, full).level, InstallerStatus::kOk);
  // The first 44 bytes are the WAV header. It holds the data length, which differs for a cut file,
  // so only the samples are compared.
  const std::string fullData(reinterpret_cast<const char*>(full.Data()) + 44, full.Size() - 44);
  // Two cuts well inside the audio and one that loses just the last 17 bytes.
  for (size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 17}) {
    SCOPED_TRACE(cut);
    OggWavBuffer out;
    InstallerStatus status = Decode(whole.substr(0, cut), out);
    if (status.level != InstallerStatus::kOk) {
      EXPECT_EQ(std::string(status.text.c_str()).rfind(kPrefix, 0), 0u);
      // Failing is a valid outcome too, as long as the text has the usual prefix; there are no
      // samples to compare then.
      continue;
    }
    const std::string data(reinterpret_cast<const char*>(out.Data()) + 44, out.Size() - 44);
    // Strictly fewer samples: a cut file must not come out at full length, for instance padded
    // with silence.
    EXPECT_LT(data.size(), fullData.size());
    EXPECT_TRUE(fullData.compare(0, data.size(), data) == 0);
  }
}

TEST_F(InstallerOggTest, AStreamWithoutSamplesGivesABareHeader) {
  OggWavBuffer out;
  ASSERT_EQ(Decode(Ogg({1, 22050, 0, false}), out).level, InstallerStatus::kOk);
  ASSERT_EQ(out.Size(), 44u);
  const uint8_t* h = out.Data();
  EXPECT_EQ(h[22], 1);                                       // channels
  // WAV fields are little-endian: 22050 is 0x5622, stored as 0x22 and then 0x56.
  EXPECT_EQ(h[24] | (h[25] << 8) | (h[26] << 16), 22050);     // rate
  EXPECT_EQ(h[40] | h[41] | h[42] | h[43], 0);               // data length
}

}  // namespace
