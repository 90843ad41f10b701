// A path text with 1024 bytes inline that grows on the core allocator's heap for longer paths,
// so no path is ever cut short.
#pragma once

#include <cstddef>

namespace Quorvane::File {

class PathBuffer {
 public:
  PathBuffer() = default;
  ~PathBuffer();
  PathBuffer(const PathBuffer&) = delete;
  PathBuffer& operator=(const PathBuffer&) = delete;

  // The text with every '\' turned into '/'.
  void AssignConverted(const char* path);
  void ConvertSeparators();
  void Assign(const char* text);
  void Append(const char* text, size_t length);
  void Append(const char* text);
  void Append(char c) { Append(&c, 1); }
  void Truncate(size_t length);
  void Erase(size_t position, size_t count);

  const char* CStr() const { return data_; }
  char* Data() { return data_; }
  size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  char operator[](size_t i) const { return data_[i]; }

 private:
  void Reserve(size_t capacity);

  char inline_[1024] = {};
  char* data_ = inline_;
  size_t length_ = 0;
  size_t capacity_ = sizeof inline_;
};

}  // namespace Quorvane::File
