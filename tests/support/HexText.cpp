/*
 * Writes each byte as two lowercase hex digits, high half first, so the byte 10 gives "0a".
 */
#include "support/HexText.h"

namespace QuorvaneTest {

std::string HexText(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace QuorvaneTest
