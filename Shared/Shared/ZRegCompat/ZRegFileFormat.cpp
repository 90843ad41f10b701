/*
 * Converts between bytes in memory and the two-line records of a preference file. ZRegWriteEscaped
 * produces a value line and ZRegReadEscaped reverses it; because line feeds are escaped, a raw one
 * marks the end of a line. ZRegParseRecords walks a whole file, using ZRegReadEscaped or
 * ReadNumberLine to step over each known value, and passes the accepted records to a callback. No
 * state is kept between calls.
 */
#include "ZRegFileFormat.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsSpecial(uint8_t byte) { return byte < 0x20 || byte >= 0x80 || byte == '%'; }

int NibbleValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;  // any other character counts as 0
}

bool IsScanfSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The "%d\n" conversion: white space, an optional sign, digits (no digits: 0, and only the
// white space is consumed), then the white space after the number. Out-of-range numbers
// saturate.
size_t ReadNumberLine(const uint8_t* data, size_t size, int32_t* number) {
  size_t at = 0;
  while (at < size && IsScanfSpace(data[at])) ++at;
  // Without digits the position returned is this one, so a lone sign is left unread.
  size_t start = at;
  bool negative = false;
  if (at < size && (data[at] == '+' || data[at] == '-')) {
    negative = data[at] == '-';
    ++at;
  }
  int64_t value = 0;
  size_t digits = 0;
  while (at < size && data[at] >= '0' && data[at] <= '9') {
    // Accumulation stops above 2^32, which prevents overflow while the remaining digits are still
    // consumed. Such a value already lies outside the 32-bit range, so 5000000000 ends as
    // INT32_MAX below.
    if (value <= int64_t{1} << 32) value = value * 10 + (data[at] - '0');
    ++at;
    ++digits;
  }
  if (digits == 0) {
    *number = 0;
    return start;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  *number = static_cast<int32_t>(value);
  while (at < size && IsScanfSpace(data[at])) ++at;
  return at;
}

}  // namespace

// The bytes 'a', 0x01, 'b', 0x02, 'c', 'd' become "a%016202%cd": 'b' stays in the run as 62
// because a special byte follows, while 'c' closes it.
void ZRegWriteEscaped(const uint8_t* bytes, size_t count, Quorvane::STL::String& out) {
  bool hex = false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (!hex) {
      if (b == '%') {
        out += "%%";
      } else if (IsSpecial(b)) {
        out += '%';
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 15];
        hex = true;
      } else {
        out += static_cast<char>(b);
      }
    } else if (IsSpecial(b) || (i + 1 < count && IsSpecial(bytes[i + 1]))) {
      // A single plain byte between special ones stays inside the run.
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 15];
    } else {
      out += '%';
      out += static_cast<char>(b);
      hex = false;
    }
  }
  // A run still open at the end is closed before the line feed.
  if (hex) out += '%';
  out += '\n';
}

size_t ZRegReadEscaped(const uint8_t* data, size_t size, Quorvane::STL::Vector<uint8_t>& out) {
  bool hex = false;
  bool digitSinceOpen = false;
  int pending = -1;  // high nibble waiting for its partner
  size_t at = 0;
  for (; at < size && data[at] != '\n'; ++at) {
    const uint8_t c = data[at];
    if (c == '%') {
      // The writer puts digits after each opening '%', so a second '%' directly after the first
      // can only mean a literal percent sign.
      if (hex && !digitSinceOpen) {
        out.push_back('%');
        hex = false;
      } else {
        hex = !hex;
        digitSinceOpen = false;
        pending = -1;  // half a pair is dropped
      }
      continue;
    }
    if (!hex) {
      out.push_back(c);
      continue;
    }
    digitSinceOpen = true;
    if (pending < 0) {
      pending = NibbleValue(c);
    } else {
      out.push_back(static_cast<uint8_t>(pending << 4 | NibbleValue(c)));
      pending = -1;
    }
  }
  // The line feed is counted as consumed only if one was found; data may also end without it.
  return at < size ? at + 1 : at;
}

size_t ZRegParseRecords(const uint8_t* data, size_t size, const char* expectedPrefix,
                        void (*callback)(const ZRegRecord& record, void* context), void* context) {
  const size_t prefixLength = std::strlen(expectedPrefix);
  size_t skipped = 0;
  size_t at = 0;
  Quorvane::STL::String name;
  Quorvane::STL::Vector<uint8_t> bytes;
  while (at < size) {
    const char type = static_cast<char>(data[at++]);
    const uint8_t* lineEnd = static_cast<const uint8_t*>(std::memchr(data + at, '\n', size - at));
    if (lineEnd == nullptr) {
      ++skipped;  // an incomplete last record
      break;
    }
    const size_t nameLength = static_cast<size_t>(lineEnd - (data + at));
    const char* nameStart = reinterpret_cast<const char*>(data + at);
    at += nameLength + 1;
    // The length tests come first, so the prefix comparison stays within the name. The result is
    // only noted here, because an unwanted record's value must still be read to find where the
    // next record starts.
    bool wanted = nameLength <= kZRegMaxNameLine && nameLength <= kZRegMaxKeyPath && nameLength > prefixLength &&
                  strncasecmp(nameStart, expectedPrefix, prefixLength) == 0 &&
                  std::memchr(nameStart, '\r', nameLength) == nullptr &&
                  std::memchr(nameStart, '\0', nameLength) == nullptr;
    ZRegRecord record{type, nullptr, 0, nullptr, 0};
    switch (type) {
      case '$':
      case '@':
        // The buffer is reused for each record, which is why the callback must copy what it keeps.
        bytes.clear();
        at += ZRegReadEscaped(data + at, size - at, bytes);
        record.bytes = bytes.data();
        record.size = bytes.size();
        break;
      case '#':
        at += ReadNumberLine(data + at, size - at, &record.number);
        break;
      default:
        // The line after this name is therefore taken as the start of a new record.
        wanted = false;  // an unknown type reads no value line
        break;
    }
    if (!wanted) {
      ++skipped;
      continue;
    }
    name.assign(nameStart, nameLength);
    record.keyPath = name.c_str();
    callback(record, context);
  }
  return skipped;
}
