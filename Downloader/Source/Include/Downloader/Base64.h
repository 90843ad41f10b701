// Base64 with the standard alphabet and "=" fill characters, into bounded buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Downloader {

// Writes groups of 4 characters while a group and the terminating zero fit (offset + 4 <
// capacity); later groups are dropped. The output is zero-terminated when capacity > 0. Returns
// the characters written.
size_t Base64Encode(const void* bytes, size_t count, char* out, size_t capacity);
// Each group of 4 characters gives 3 bytes while they fit (offset + 3 < capacity); characters
// outside the alphabet, "=" among them, count as 0, and a trailing group of fewer than 4
// characters gives nothing. Returns the bytes written.
size_t Base64Decode(const char* text, size_t length, uint8_t* out, size_t capacity);
// Decodes a zero-terminated text and writes a zero after the output.
size_t Base64DecodeText(uint8_t* out, const char* text, size_t capacity);

}  // namespace Downloader
