// Bounded reads from an executable opened with fopen: every read names an offset and a length
// that must lie inside the file as it was measured when opened.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Quorvane/Sys/Containers.h"

namespace Version {

class ExecutableFile {
 public:
  explicit ExecutableFile(FILE* file);
  bool Valid() const { return size_ >= 0; }
  int64_t Size() const { return size_; }
  // False, reading nothing, when [offset, offset + count) is not inside the file.
  bool ReadAt(uint64_t offset, void* buffer, uint64_t count) const;
  // Appends the bytes of the range that come before its first zero byte.
  bool AppendTextAt(uint64_t offset, uint32_t count, Quorvane::STL::String& text) const;
  bool Contains(uint64_t offset, uint64_t count) const {
    return size_ >= 0 && offset <= static_cast<uint64_t>(size_) && count <= static_cast<uint64_t>(size_) - offset;
  }

 private:
  FILE* file_;
  int64_t size_ = -1;
};

}  // namespace Version
