/*
 * Measures the file once by seeking to its end, then checks ranges against that size before
 * reading. A null or unseekable stream keeps the size at -1, so even empty ranges are refused.
 * Reads move the stream's position, and closing the stream is left to the caller.
 */
#include "ExecutableFile.h"

#include <sys/types.h>

namespace Version {

ExecutableFile::ExecutableFile(FILE* file) : file_(file) {
  if (file_ == nullptr || fseeko(file_, 0, SEEK_END) != 0) return;
  const off_t end = ftello(file_);
  if (end >= 0) size_ = end;
}

bool ExecutableFile::ReadAt(uint64_t offset, void* buffer, uint64_t count) const {
  if (!Contains(offset, count)) return false;
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return count == 0 || std::fread(buffer, 1, count, file_) == count;
}

bool ExecutableFile::AppendTextAt(uint64_t offset, uint32_t count, Quorvane::STL::String& text) const {
  Quorvane::STL::String bytes(count, '\0');
  if (!ReadAt(offset, bytes.data(), count)) return false;
  // The bytes a, b, c, zero, d append abc; an empty range inside the file succeeds and appends
  // nothing.
  const size_t zero = bytes.find('\0');
  text.append(bytes, 0, zero == Quorvane::STL::String::npos ? bytes.size() : zero);
  return true;
}

}  // namespace Version
