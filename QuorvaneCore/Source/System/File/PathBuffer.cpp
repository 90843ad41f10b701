/*
 * Edits a path text in place, with length_ and the terminator kept in step. Growth goes through
 * Append, which reserves room before it writes; Truncate and Erase only shorten.
 */
#include "File/PathBuffer.h"

#include <cstring>

#include "Quorvane/Sys/Debug.h"

namespace Quorvane::File {

void PathBuffer::Reserve(size_t capacity) {
  if (capacity <= storage_.Size()) return;
  // At least doubling keeps repeated appends cheap: from 1024, a need of 1025 gives 2048, one of
  // 3000 gives 3000.
  const size_t doubled = storage_.Size() * 2;
  storage_.Resize(doubled > capacity ? doubled : capacity);
}

void PathBuffer::AssignConverted(const char* path) {
  Assign(path);
  ConvertSeparators();
}

void PathBuffer::ConvertSeparators() {
  char* data = storage_.Data();
  for (size_t i = 0; i < length_; ++i) {
    if (data[i] == '\\') data[i] = '/';
  }
}

void PathBuffer::Assign(const char* text) {
  length_ = 0;
  storage_[0] = '\0';
  Append(text);
}

void PathBuffer::Append(const char* text) {
  if (text != nullptr) Append(text, std::strlen(text));
}

void PathBuffer::Append(const char* text, size_t length) {
  if (length == 0) return;
  // Keeps the sum with its terminator, and the doubling in Reserve, from wrapping around.
  if (length > static_cast<size_t>(-1) / 2 - length_) Debug::FatalError("Out of memory");
  Reserve(length_ + length + 1);
  std::memmove(storage_.Data() + length_, text, length);
  length_ += length;
  storage_[length_] = '\0';
}

void PathBuffer::Truncate(size_t length) {
  if (length >= length_) return;
  length_ = length;
  storage_[length_] = '\0';
}

void PathBuffer::Erase(size_t position, size_t count) {
  if (position >= length_) return;
  if (count > length_ - position) count = length_ - position;
  char* data = storage_.Data();
  // The + 1 moves the terminator too: Erase(1, 2) on "/a/b" moves two bytes and leaves "/b".
  std::memmove(data + position, data + position + count, length_ - position - count + 1);
  length_ -= count;
}

}  // namespace Quorvane::File
