// A path text with 1024 bytes inline that grows on the core allocator's heap for longer paths,
// so no path is ever cut short.
#pragma once

#include <cstddef>

#include "Quorvane/Sys/Buffer.h"

namespace Quorvane::File {

class PathBuffer {
 public:
  PathBuffer() { storage_[0] = '\0'; }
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

  const char* CStr() const { return storage_.Data(); }
  size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  char operator[](size_t i) const { return storage_[i]; }

 private:
  void Reserve(size_t capacity);

  Util::Buffer<1024, char> storage_;  // its size is the capacity, terminator included
  size_t length_ = 0;
};

}  // namespace Quorvane::File
