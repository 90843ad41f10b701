// Bytes as lowercase hexadecimal text, as digest tools print them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QuorvaneTest {

std::string HexText(const uint8_t* bytes, size_t count);

}  // namespace QuorvaneTest
