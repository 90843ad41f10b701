/*
 * Synthesizes 16-bit PCM sound as a WAV image in memory and passes it through the command-line Ogg
 * tools. Encoding writes the image to a temporary file beside the output for oggenc; decoding has
 * oggdec write a WAV file and reads it back whole, header included. An empty string means that
 * decoding failed.
 */
#include "Sample/OggSamples.h"

#include <cmath>
#include <cstdio>
#include <random>

#include "Sample/MediaTools.h"

namespace QuorvaneSample {

namespace {

void PutLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string MakePcmWav(const PcmShape& shape, unsigned seed) {
  const uint32_t dataBytes = static_cast<uint32_t>(shape.frames) * static_cast<uint32_t>(shape.channels) * 2;
  std::string out = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. So 9000 stereo frames give 36000 data bytes and a size of 36036.
  PutLE(out, dataBytes + 36, 4);
  out += "WAVEfmt ";
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);
  PutLE(out, static_cast<uint32_t>(shape.channels), 2);
  PutLE(out, static_cast<uint32_t>(shape.rate), 4);
  PutLE(out, static_cast<uint32_t>(shape.rate * shape.channels * 2), 4);
  PutLE(out, static_cast<uint32_t>(shape.channels * 2), 2);
  PutLE(out, 16, 2);
  out += "data";
  PutLE(out, dataBytes, 4);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-3000, 3000);
  for (int frame = 0; frame < shape.frames; ++frame) {
    for (int channel = 0; channel < shape.channels; ++channel) {
      int sample = 0;
      if (!shape.silent) {
        const double t = static_cast<double>(frame) / shape.rate;
        // The peaks add up to at most 9000 + 4000 + 3000 = 16000, well inside 16 bits.
        sample = static_cast<int>(9000 * std::sin(2 * M_PI * (220.0 + 110.0 * channel) * t) +
                                  4000 * std::sin(2 * M_PI * 1375.0 * t)) +
                 noise(random);
      }
      PutLE(out, static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(sample))), 2);
    }
  }
  return out;
}

bool EncodeOgg(const PcmShape& shape, unsigned seed, const std::string& path) {
  const std::string wav = path + ".source.wav";
  if (!WriteBytes(wav, MakePcmWav(shape, seed))) return false;
  const bool encoded = RunTool({"oggenc", "-Q", "-q", "3", "-o", path, wav});
  // Removed whether or not the encoder succeeded.
  std::remove(wav.c_str());
  return encoded;
}

std::string DecodeWithOggdec(const std::string& oggPath) {
  const std::string wav = oggPath + ".oggdec.wav";
  if (!RunTool({"oggdec", "-Q", "-o", wav, oggPath})) return std::string();
  std::string image = ReadBytes(wav);
  std::remove(wav.c_str());
  return image;
}

}  // namespace QuorvaneSample
