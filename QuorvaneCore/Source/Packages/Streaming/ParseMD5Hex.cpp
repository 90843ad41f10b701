/*
 * Turns 32 hexadecimal digits into the 16 bytes of an MD5 digest, two digits to a byte with the
 * high half first.
 */
#include "Quorvane/Streaming/ParseMD5Hex.h"

#include "Quorvane/Sys/String.h"

namespace Quorvane::Streaming {

uint8_t* ParseMD5Hex(uint8_t digest[16], const char* text, uint32_t length) {
  // Any other length leaves digest as the caller filled it.
  if (text == nullptr || length != 32) return digest;
  for (int i = 0; i < 16; ++i) {
    digest[i] = static_cast<uint8_t>((String::HexDigitValue(text[2 * i]) << 4) | String::HexDigitValue(text[2 * i + 1]));
  }
  return digest;
}

uint8_t* ParseMD5Hex(uint8_t digest[16], const char* text) {
  if (text == nullptr) return digest;
  return ParseMD5Hex(digest, text, static_cast<uint32_t>(String::Length(text)));
}

}  // namespace Quorvane::Streaming
