// Bencoding of values: the canonical form (decimal numbers without leading zeros, dictionary keys
// in byte order), so that a value read from a canonical input writes back the same bytes.
#include <cinttypes>
#include <cstdio>

#include "Downloader/Bencode.h"

namespace Downloader {

void EncodeInteger(int64_t value, Quorvane::STL::String* out) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "i%" PRId64 "e", value);
  out->append(text, static_cast<size_t>(length));
}

void EncodeString(std::string_view bytes, Quorvane::STL::String* out) {
  char text[24];
  const int length = std::snprintf(text, sizeof text, "%zu:", bytes.size());
  out->append(text, static_cast<size_t>(length));
  out->append(bytes.data(), bytes.size());
}

void EncodeValue(const BencodeValue& value, Quorvane::STL::String* out) {
  switch (value.type()) {
    case BencodeValue::kInteger:
      EncodeInteger(value.integer(), out);
      break;
    case BencodeValue::kString:
      EncodeString({value.string().data(), value.string().size()}, out);
      break;
    case BencodeValue::kList:
      out->push_back('l');
      for (const BencodeValue& element : *value.list()) EncodeValue(element, out);
      out->push_back('e');
      break;
    case BencodeValue::kDictionary:
      out->push_back('d');
      for (const BencodeValue::Member& member : *value.dictionary()) {
        if (!member.value.IsValid()) continue;  // a key with nothing after it would not decode
        EncodeString({member.key.data(), member.key.size()}, out);
        EncodeValue(member.value, out);
      }
      out->push_back('e');
      break;
    case BencodeValue::kInvalid:
      break;
  }
}

Quorvane::STL::String Encode(const BencodeValue& value) {
  Quorvane::STL::String out;
  EncodeValue(value, &out);
  return out;
}

}  // namespace Downloader
