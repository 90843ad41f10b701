/*
 * Converts between bytes and Base64 text in buffers of the caller, four characters for every three
 * bytes. Both directions work in whole groups and stop before one that would not fit, so a short
 * buffer gives a shorter result and no error.
 */
#include "Downloader/Base64.h"

#include <cstring>

namespace Downloader {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet count as 0, '=' among them.
uint32_t SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

}  // namespace

size_t Base64Encode(const void* bytes, size_t count, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  const auto* in = static_cast<const uint8_t*>(bytes);
  size_t written = 0;
  // Strictly less, to keep a byte for the terminator. The single byte "M" becomes "TQ==".
  for (size_t i = 0; i < count && written + 4 < capacity; i += 3) {
    const size_t left = count - i;
    uint32_t group = static_cast<uint32_t>(in[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (left > 2) group |= in[i + 2];
    out[written++] = kAlphabet[(group >> 18) & 63];
    out[written++] = kAlphabet[(group >> 12) & 63];
    out[written++] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out[written++] = left > 2 ? kAlphabet[group & 63] : '=';
  }
  out[written] = '\0';
  return written;
}

size_t Base64Decode(const char* text, size_t length, uint8_t* out, size_t capacity) {
  if (text == nullptr || out == nullptr) return 0;
  size_t written = 0;
  // Leaves one byte of out unused, which Base64DecodeText needs for its terminator: capacity 4
  // takes one group. One to three characters left at the end are ignored.
  for (size_t i = 0; i + 4 <= length && written + 3 < capacity; i += 4) {
    const uint32_t group = SextetOf(text[i]) << 18 | SextetOf(text[i + 1]) << 12 | SextetOf(text[i + 2]) << 6 |
                           SextetOf(text[i + 3]);
    out[written++] = static_cast<uint8_t>(group >> 16);
    out[written++] = static_cast<uint8_t>(group >> 8);
    // Three bytes are written even for a padded group, so "TQ==" yields "M" and two zero bytes,
    // all counted.
    out[written++] = static_cast<uint8_t>(group);
  }
  return written;
}

size_t Base64DecodeText(uint8_t* out, const char* text, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  const size_t written = Base64Decode(text, text == nullptr ? 0 : std::strlen(text), out, capacity);
  out[written] = 0;
  return written;
}

}  // namespace Downloader
