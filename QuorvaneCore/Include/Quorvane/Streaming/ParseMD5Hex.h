// Reads the 32 hexadecimal digits of an MD5 digest as text.
#pragma once

#include <cstdint>

namespace Quorvane::Streaming {

// When the text is exactly 32 characters, each pair becomes one byte, high digit first (either
// case; any other character counts as 0). A null text or one of another length leaves the digest
// unchanged. Returns the digest.
uint8_t* ParseMD5Hex(uint8_t digest[16], const char* text);
// The same over a counted text (no terminator needed).
uint8_t* ParseMD5Hex(uint8_t digest[16], const char* text, uint32_t length);

}  // namespace Quorvane::Streaming
