// Ogg Vorbis sample media for the sample, tests and benchmarks: 16-bit PCM made here as WAV files, encoded by
// oggenc and decoded by oggdec (vorbis-tools) as the independent reference.
#pragma once

#include <cstdint>
#include <string>

namespace QuorvaneSample {

struct PcmShape {
  int channels;
  int rate;
  int frames;
  bool silent;  // all-zero samples, else a mix of tones and noise
};

// A RIFF/WAVE file image of the shape.
std::string MakePcmWav(const PcmShape& shape, unsigned seed);
// Writes the PCM and encodes it to the Ogg file at path; false when oggenc fails.
bool EncodeOgg(const PcmShape& shape, unsigned seed, const std::string& path);
// oggdec's WAV image of an Ogg file (16-bit signed little-endian); empty when it fails.
std::string DecodeWithOggdec(const std::string& oggPath);

}  // namespace QuorvaneSample
