// The one bounds-checked reader for untrusted bytes: every read checks what remains, and a short
// read turns the cursor bad (further reads fail too) instead of touching memory past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"

namespace Quorvane::Bytes {

class ByteCursor {
 public:
  ByteCursor(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  size_t Size() const { return size_; }
  size_t Offset() const { return offset_; }
  size_t Remaining() const { return ok_ ? size_ - offset_ : 0; }
  bool Ok() const { return ok_; }
  const uint8_t* Current() const { return data_ + offset_; }

  // True when count more bytes are there; otherwise the cursor turns bad.
  bool Need(size_t count) {
    if (!ok_ || count > size_ - offset_) ok_ = false;
    return ok_;
  }
  bool Seek(size_t offset) {
    if (!ok_ || offset > size_) return ok_ = false;
    offset_ = offset;
    return true;
  }
  bool Skip(size_t count) {
    if (!Need(count)) return false;
    offset_ += count;
    return true;
  }
  // A view of count bytes, or null (and a bad cursor) when they are not there.
  const uint8_t* Take(size_t count) {
    if (!Need(count)) return nullptr;
    const uint8_t* p = data_ + offset_;
    offset_ += count;
    return p;
  }
  bool ReadBytes(void* out, size_t count) {
    const uint8_t* p = Take(count);
    if (p == nullptr) return false;
    if (count != 0) std::memcpy(out, p, count);
    return true;
  }

  bool ReadU8(uint8_t& v) { return Read(v, 1, [](const uint8_t* p) { return *p; }); }
  bool ReadLE16(uint16_t& v) { return Read(v, 2, [](const uint8_t* p) { return LoadLE16(p); }); }
  bool ReadLE32(uint32_t& v) { return Read(v, 4, [](const uint8_t* p) { return LoadLE32(p); }); }
  bool ReadLE64(uint64_t& v) { return Read(v, 8, [](const uint8_t* p) { return LoadLE64(p); }); }
  bool ReadBE16(uint16_t& v) { return Read(v, 2, [](const uint8_t* p) { return LoadBE16(p); }); }
  bool ReadBE32(uint32_t& v) { return Read(v, 4, [](const uint8_t* p) { return LoadBE32(p); }); }
  bool ReadBE64(uint64_t& v) { return Read(v, 8, [](const uint8_t* p) { return LoadBE64(p); }); }

 private:
  template <typename T, typename Load>
  bool Read(T& v, size_t count, Load load) {
    const uint8_t* p = Take(count);
    if (p == nullptr) return false;
    v = static_cast<T>(load(p));
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  bool ok_ = true;
};

}  // namespace Quorvane::Bytes
