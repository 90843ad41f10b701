// Bencoded values (metainfo files, tracker replies): the in-memory value, its decoder and its
// encoder. Decoding is for outside input: every read is bounded by the end given, nesting stops at
// kMaxBencodeDepth, numbers that do not fit 64 bits and lengths past the input are refused, and a
// dictionary that names one key twice is refused. A failed decode gives an invalid value (type 0);
// lookups on any value never fail: a missing member is the shared invalid value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

inline constexpr int kMaxBencodeDepth = 64;
// A number text longer than this cannot be a 64-bit number (even with leading zeros it is refused).
inline constexpr size_t kMaxBencodeNumberText = 63;

class BencodeValue {
 public:
  enum Type : uint32_t { kInvalid = 0, kInteger = 1, kString = 2, kDictionary = 3, kList = 4 };

  struct Member;
  // Members ordered by byte-wise unsigned comparison of their keys, each key once.
  using Dictionary = Quorvane::STL::Vector<Member>;
  using List = Quorvane::STL::Vector<BencodeValue>;

  BencodeValue() = default;
  explicit BencodeValue(int64_t integer) : type_(kInteger), integer_(integer) {}
  explicit BencodeValue(std::string_view bytes) : type_(kString), string_(bytes.data(), bytes.size()) {}
  static BencodeValue MakeDictionary();
  static BencodeValue MakeList();
  ~BencodeValue();
  BencodeValue(const BencodeValue& other);
  BencodeValue& operator=(const BencodeValue& other);
  BencodeValue(BencodeValue&& other) noexcept;
  BencodeValue& operator=(BencodeValue&& other) noexcept;

  Type type() const { return type_; }
  bool IsValid() const { return type_ != kInvalid; }
  bool IsInteger() const { return type_ == kInteger; }
  bool IsString() const { return type_ == kString; }
  bool IsDictionary() const { return type_ == kDictionary; }
  bool IsList() const { return type_ == kList; }

  // 0 for other kinds.
  int64_t integer() const { return integer_; }
  // Empty for other kinds.
  const Quorvane::STL::String& string() const { return string_; }
  // Null unless the value is of that kind.
  const Dictionary* dictionary() const { return dictionary_; }
  const List* list() const { return list_; }

  // The member of a dictionary, or the invalid value (also for a value that is no dictionary).
  const BencodeValue& operator[](std::string_view key) const;
  bool Has(std::string_view key) const { return (*this)[key].IsValid(); }
  // The element of a list, or the invalid value.
  const BencodeValue& At(size_t index) const;
  // Elements of a list or members of a dictionary; 0 for other kinds.
  size_t Count() const;

  // Building (the value must be of the matching kind). Set keeps the key order and replaces a
  // member of the same key.
  void Set(std::string_view key, BencodeValue value);
  void Append(BencodeValue value);

  // The one shared invalid value, never changed.
  static const BencodeValue& Invalid();

 private:
  friend class BencodeReader;
  void Release();

  Type type_ = kInvalid;
  int64_t integer_ = 0;
  Quorvane::STL::String string_;
  Dictionary* dictionary_ = nullptr;
  List* list_ = nullptr;
};

struct BencodeValue::Member {
  Quorvane::STL::String key;
  BencodeValue value;
};

// Why a decode failed and where: the byte offset of the fault and a short text.
struct BencodeError {
  size_t offset = 0;
  const char* reason = nullptr;
};

// Each decodes one value that starts at *position (a byte index into data, advanced past what was
// read) and ends before end. DecodeValue chooses by the first byte ('i', 'l', 'd', else a string);
// DecodeDictionary skips its first byte without looking at it. The error, when given, says why a
// result is invalid.
BencodeValue DecodeValue(const uint8_t* data, size_t* position, size_t end, BencodeError* error = nullptr);
BencodeValue DecodeInteger(const uint8_t* data, size_t* position, size_t end, BencodeError* error = nullptr);
BencodeValue DecodeString(const uint8_t* data, size_t* position, size_t end, BencodeError* error = nullptr);
BencodeValue DecodeList(const uint8_t* data, size_t* position, size_t end, BencodeError* error = nullptr);
BencodeValue DecodeDictionary(const uint8_t* data, size_t* position, size_t end, BencodeError* error = nullptr);

// The default when the key is absent, else whether the member's integer is exactly 1.
bool ReadFlag(const BencodeValue& dictionary, std::string_view key, bool defaultValue);

// "i<n>e"; "<count>:<bytes>"; lists and dictionaries as "l...e" and "d...e" (keys in order); an
// invalid value encodes as nothing.
void EncodeInteger(int64_t value, Quorvane::STL::String* out);
void EncodeString(std::string_view bytes, Quorvane::STL::String* out);
void EncodeValue(const BencodeValue& value, Quorvane::STL::String* out);
Quorvane::STL::String Encode(const BencodeValue& value);

}  // namespace Downloader
