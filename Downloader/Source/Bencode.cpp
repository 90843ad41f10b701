// The bencode value and its decoder. The decoder reads from a bounded range and refuses, rather
// than guesses at, anything it cannot read exactly: it never sizes a buffer from a length that the
// input does not back with bytes.
#include "Downloader/Bencode.h"

#include <algorithm>
#include <limits>

#include "Util/CoreObject.h"

namespace Downloader {

namespace {

// Handed to CoreNew and again to the matching CoreDelete, for member tables and element lists
// alike.
constexpr const char* kObjectName = "BencodeValue";

// The view points into the member's own key, so it must not be kept across a change that moves or
// destroys the member.
std::string_view KeyView(const BencodeValue::Member& member) { return {member.key.data(), member.key.size()}; }

// The first member whose key is not less than key.
BencodeValue::Dictionary::const_iterator LowerBound(const BencodeValue::Dictionary& members, std::string_view key) {
  // A binary search, so the members must be in key order; the reader's Dictionary and Set keep
  // them so. Bytes compare as unsigned, which puts 0x80 after 'z'. The result may be end() or a
  // member with a greater key, hence the key comparison in the callers.
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const BencodeValue::Member& member, std::string_view k) { return KeyView(member) < k; });
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// The decoder: one per call, over data[0, end).
class BencodeReader {
 public:
  // Owns neither the data nor the error record. With a null error a failure shows only in the
  // false result.
  BencodeReader(const uint8_t* data, size_t end, BencodeError* error) : data_(data), end_(end), error_(error) {}

  // One byte of lookahead picks the kind. Whatever is not 'i', 'l' or 'd' goes to String, where a
  // byte that starts no number is refused. That also catches a key without a value: in "d1:ae" the
  // value would start at 'e'.
  bool Value(size_t& pos, BencodeValue& out, int depth) {
    if (pos >= end_) return Fail(pos, "a value was expected before the end");
    switch (data_[pos]) {
      case 'i':
        return Integer(pos, out);
      case 'l':
        return List(pos, out, depth);
      case 'd':
        return Dictionary(pos, out, depth);
      default:
        return String(pos, out);
    }
  }

  bool Integer(size_t& pos, BencodeValue& out) {
    if (pos >= end_) return Fail(pos, "an integer was expected before the end");
    // The opening byte is stepped over unread: Value has matched it already, and a caller of
    // DecodeInteger answers for it.
    size_t at = pos + 1;
    int64_t value = 0;
    if (!Number(at, value)) return false;
    if (at >= end_ || data_[at] != 'e') return Fail(at, "an integer does not end with 'e'");
    pos = at + 1;
    out = BencodeValue(value);
    return true;
  }

  bool String(size_t& pos, BencodeValue& out) {
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    if (!StringBytes(pos, bytes, count)) return false;
    out = BencodeValue(std::string_view(reinterpret_cast<const char*>(bytes), count));
    return true;
  }

  bool List(size_t& pos, BencodeValue& out, int depth) {
    if (pos >= end_) return Fail(pos, "a list was expected before the end");
    // List, Dictionary and Value call each other, so this bounds the recursion. Without it a long
    // run of 'l' bytes would use a stack frame or more per byte. The outermost container has depth
    // 0.
    if (depth >= kMaxBencodeDepth) return Fail(pos, "values are nested too deeply");
    size_t at = pos + 1;
    BencodeValue result = BencodeValue::MakeList();
    BencodeValue::List& elements = *result.list_;
    for (;;) {
      if (at >= end_) return Fail(at, "a list does not end before the end of the input");
      if (data_[at] == 'e') break;
      // The element is added first and decoded in place. The reference holds during the call
      // because nested values grow containers of their own.
      elements.emplace_back();
      if (!Value(at, elements.back(), depth + 1)) return false;
    }
    // Only a complete list moves pos or touches out. For "li1ei2ee" from 0, at goes 1, 4, 7, finds
    // 'e' and pos becomes 8.
    pos = at + 1;
    out = std::move(result);
    return true;
  }

  // The opening byte is skipped without being looked at.
  bool Dictionary(size_t& pos, BencodeValue& out, int depth) {
    if (pos >= end_) return Fail(pos, "a dictionary was expected before the end");
    if (depth >= kMaxBencodeDepth) return Fail(pos, "values are nested too deeply");
    size_t at = pos + 1;
    BencodeValue result = BencodeValue::MakeDictionary();
    BencodeValue::Dictionary& members = *result.dictionary_;
    bool sorted = true;
    for (;;) {
      if (at >= end_) return Fail(at, "a dictionary does not end before the end of the input");
      if (data_[at] == 'e') break;
      const size_t keyAt = at;
      const uint8_t* keyBytes = nullptr;
      size_t keyLength = 0;
      if (!StringBytes(at, keyBytes, keyLength)) return false;
      const std::string_view key(reinterpret_cast<const char*>(keyBytes), keyLength);
      if (!members.empty()) {
        // A view into the last member, used only before emplace_back can move that member. The new
        // key views the input instead, so it survives the growth.
        const std::string_view previous = KeyView(members.back());
        // Catches a repeat right after its twin, with the offset of the second key. Repeats
        // further apart imply a key out of order and are found after the sort.
        if (key == previous) return Fail(keyAt, "a dictionary names one key twice");
        if (key < previous) sorted = false;
      }
      members.emplace_back();
      members.back().key.assign(key.data(), key.size());
      if (!Value(at, members.back().value, depth + 1)) return false;
    }
    if (!sorted) {
      // Keys out of order are accepted, but lookups need them sorted. Keys b, a, b pass the loop
      // with sorted false, become a, b, b here, and the neighbour check refuses them. A value read
      // from unsorted input encodes in sorted order, so not to the same bytes.
      std::stable_sort(members.begin(), members.end(),
                       [](const BencodeValue::Member& a, const BencodeValue::Member& b) { return KeyView(a) < KeyView(b); });
      for (size_t i = 1; i < members.size(); ++i) {
        if (KeyView(members[i - 1]) == KeyView(members[i])) return Fail(pos, "a dictionary names one key twice");
      }
    }
    pos = at + 1;
    out = std::move(result);
    return true;
  }

 private:
  // A number text: a digit or '-', then digits, at least one byte, at most 63; a lone '-' is 0.
  bool Number(size_t& pos, int64_t& value) {
    if (pos >= end_) return Fail(pos, "a number was expected before the end");
    const size_t start = pos;
    const bool negative = data_[pos] == '-';
    if (!negative && !IsDigit(data_[pos])) return Fail(pos, "a number was expected");
    // The first byte is already known to be a digit or '-', so the scan starts behind it.
    size_t at = pos + 1;
    while (at < end_ && IsDigit(data_[at])) ++at;
    // The 64-bit check alone would not bound the text: a long run of leading zeros still has the
    // value 0. The count includes the sign.
    if (at - start > kMaxBencodeNumberText) return Fail(start, "a number text is too long");
    // Accumulated towards the sign so that the most negative number reads too.
    int64_t result = 0;
    // For a lone '-' the loop has no digit to read and the result stays 0.
    for (size_t i = negative ? start + 1 : start; i < at; ++i) {
      const int digit = data_[i] - '0';
      if (negative) {
        // Tested before the multiplication, since signed overflow is undefined. The limit is
        // -9223372036854775808: at -922337203685477580 a next digit 8 still fits, while 9 makes
        // the bound -922337203685477579 and is refused.
        if (result < (std::numeric_limits<int64_t>::min() + digit) / 10) return Fail(start, "a number does not fit 64 bits");
        result = result * 10 - digit;
      } else {
        // The same test upwards: after 922337203685477580 the digit 7 gives the maximum and 8 is
        // refused.
        if (result > (std::numeric_limits<int64_t>::max() - digit) / 10) return Fail(start, "a number does not fit 64 bits");
        result = result * 10 + digit;
      }
    }
    // Stops at the first byte that is no digit; the caller checks that it is the 'e' or ':' it
    // needs.
    pos = at;
    value = result;
    return true;
  }

  // Reads length, ':' and bytes without copying: bytes points into the input and has no
  // terminator. For "4:spam" from 0 it points at offset 2, count is 4 and pos becomes 6.
  bool StringBytes(size_t& pos, const uint8_t*& bytes, size_t& count) {
    size_t at = pos;
    int64_t length = 0;
    if (!Number(at, length)) return false;
    if (length < 0) return Fail(pos, "a string length is negative");
    if (at >= end_ || data_[at] != ':') return Fail(at, "a string length is not followed by ':'");
    ++at;
    // Compared with what is left, because at + length could wrap. The ':' was found before end_,
    // so at is at most end_ and the subtraction cannot wrap. "5:abc" leaves 3 bytes for a length
    // of 5 and is refused.
    if (static_cast<uint64_t>(length) > end_ - at) return Fail(pos, "a string runs past the end of the input");
    bytes = data_ + at;
    count = static_cast<size_t>(length);
    pos = at + count;
    return true;
  }

  // Returns false so that a caller can report and leave in one statement. The first reason
  // recorded is kept, which is why Decode clears the record before it starts.
  bool Fail(size_t offset, const char* reason) {
    if (error_ != nullptr && error_->reason == nullptr) {
      error_->offset = offset;
      error_->reason = reason;
    }
    return false;
  }

  const uint8_t* data_;
  size_t end_;
  BencodeError* error_;
};

// The type and its container are set together here and in MakeList. Lookups test the pointer while
// the encoder goes by the type, so the two must agree.
BencodeValue BencodeValue::MakeDictionary() {
  BencodeValue value;
  value.type_ = kDictionary;
  value.dictionary_ = CoreNew<Dictionary>(kObjectName);
  return value;
}

BencodeValue BencodeValue::MakeList() {
  BencodeValue value;
  value.type_ = kList;
  value.list_ = CoreNew<List>(kObjectName);
  return value;
}

BencodeValue::~BencodeValue() { Release(); }

// Leaves type_ as it was: a caller that keeps the object must set the type anew, as the move
// assignment does.
void BencodeValue::Release() {
  CoreDelete(dictionary_, kObjectName);
  CoreDelete(list_, kObjectName);
  dictionary_ = nullptr;
  list_ = nullptr;
}

// A deep copy: copying the container copies each nested value through this same constructor.
BencodeValue::BencodeValue(const BencodeValue& other)
    : type_(other.type_), integer_(other.integer_), string_(other.string_) {
  if (other.dictionary_ != nullptr) dictionary_ = CoreNew<Dictionary>(kObjectName, *other.dictionary_);
  if (other.list_ != nullptr) list_ = CoreNew<List>(kObjectName, *other.list_);
}

BencodeValue& BencodeValue::operator=(const BencodeValue& other) {
  if (this != &other) {
    // The copy is complete before the old content is released, so a value can be assigned from one
    // of its own members.
    BencodeValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

BencodeValue::BencodeValue(BencodeValue&& other) noexcept
    : type_(other.type_),
      integer_(other.integer_),
      string_(std::move(other.string_)),
      dictionary_(std::exchange(other.dictionary_, nullptr)),
      list_(std::exchange(other.list_, nullptr)) {
  // The source ends as an invalid value without containers, so its destructor does not release
  // what was handed over.
  other.type_ = kInvalid;
  other.integer_ = 0;
}

BencodeValue& BencodeValue::operator=(BencodeValue&& other) noexcept {
  if (this != &other) {
    Release();
    type_ = std::exchange(other.type_, kInvalid);
    integer_ = std::exchange(other.integer_, 0);
    string_ = std::move(other.string_);
    other.string_.clear();
    dictionary_ = std::exchange(other.dictionary_, nullptr);
    list_ = std::exchange(other.list_, nullptr);
  }
  return *this;
}

// One shared, constant object stands for every failed lookup. Looking up in it gives it again, so
// chained lookups need no test at each step.
const BencodeValue& BencodeValue::Invalid() {
  static const BencodeValue invalid;
  return invalid;
}

const BencodeValue& BencodeValue::operator[](std::string_view key) const {
  if (dictionary_ == nullptr) return Invalid();
  auto found = LowerBound(*dictionary_, key);
  if (found == dictionary_->end() || KeyView(*found) != key) return Invalid();
  return found->value;
}

const BencodeValue& BencodeValue::At(size_t index) const {
  if (list_ == nullptr || index >= list_->size()) return Invalid();
  return (*list_)[index];
}

// Elements or members; a string or an integer counts 0.
size_t BencodeValue::Count() const {
  if (list_ != nullptr) return list_->size();
  if (dictionary_ != nullptr) return dictionary_->size();
  return 0;
}

// Replaces the value of a present key, else inserts at the search position, which keeps the order
// that LowerBound needs. Does nothing on a value that is not a dictionary.
void BencodeValue::Set(std::string_view key, BencodeValue value) {
  if (dictionary_ == nullptr) return;
  auto found = LowerBound(*dictionary_, key);
  if (found != dictionary_->end() && KeyView(*found) == key) {
    // The search yields a const iterator, so the member is reached again by its index to be
    // written.
    dictionary_->at(static_cast<size_t>(found - dictionary_->begin())).value = std::move(value);
    return;
  }
  Member member;
  member.key.assign(key.data(), key.size());
  member.value = std::move(value);
  dictionary_->insert(found, std::move(member));
}

void BencodeValue::Append(BencodeValue value) {
  if (list_ != nullptr) list_->push_back(std::move(value));
}

namespace {

// Shared frame of the public decoders. It works on a copy of the position, so a failure leaves the
// caller's position alone and returns an invalid value. After success the position is just past
// the value: "i42e" moves it from 0 to 4. Bytes that follow are not an error here.
template <typename Step>
BencodeValue Decode(const uint8_t* data, size_t* position, size_t end, BencodeError* error, Step step) {
  if (error != nullptr) *error = BencodeError{};
  BencodeReader reader(data, end, error);
  size_t at = *position;
  BencodeValue value;
  if (!step(reader, at, value)) return BencodeValue();
  *position = at;
  return value;
}

}  // namespace

BencodeValue DecodeValue(const uint8_t* data, size_t* position, size_t end, BencodeError* error) {
  return Decode(data, position, end, error,
                [](BencodeReader& r, size_t& at, BencodeValue& out) { return r.Value(at, out, 0); });
}

BencodeValue DecodeInteger(const uint8_t* data, size_t* position, size_t end, BencodeError* error) {
  return Decode(data, position, end, error,
                [](BencodeReader& r, size_t& at, BencodeValue& out) { return r.Integer(at, out); });
}

BencodeValue DecodeString(const uint8_t* data, size_t* position, size_t end, BencodeError* error) {
  return Decode(data, position, end, error,
                [](BencodeReader& r, size_t& at, BencodeValue& out) { return r.String(at, out); });
}

BencodeValue DecodeList(const uint8_t* data, size_t* position, size_t end, BencodeError* error) {
  return Decode(data, position, end, error,
                [](BencodeReader& r, size_t& at, BencodeValue& out) { return r.List(at, out, 0); });
}

BencodeValue DecodeDictionary(const uint8_t* data, size_t* position, size_t end, BencodeError* error) {
  return Decode(data, position, end, error,
                [](BencodeReader& r, size_t& at, BencodeValue& out) { return r.Dictionary(at, out, 0); });
}

bool ReadFlag(const BencodeValue& dictionary, std::string_view key, bool defaultValue) {
  const BencodeValue& member = dictionary[key];
  if (!member.IsValid()) return defaultValue;
  // Only the number 1 counts as true, so a present i2e gives false whatever the default is.
  return member.integer() == 1;
}

}  // namespace Downloader
