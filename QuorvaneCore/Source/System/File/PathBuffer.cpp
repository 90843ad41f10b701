#include "System/File/PathBuffer.h"

#include <cstring>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Memory.h"

namespace Quorvane::File {

PathBuffer::~PathBuffer() {
  if (data_ != inline_) Memory::Free(data_);
}

void PathBuffer::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  size_t grown = capacity_ * 2;
  if (grown < capacity) grown = capacity;
  auto* data = static_cast<char*>(Memory::Allocate(grown, 0, __FILE__, __LINE__, "PathBuffer"));
  std::memcpy(data, data_, length_ + 1);
  if (data_ != inline_) Memory::Free(data_);
  data_ = data;
  capacity_ = grown;
}

void PathBuffer::AssignConverted(const char* path) {
  Assign(path);
  ConvertSeparators();
}

void PathBuffer::ConvertSeparators() {
  for (size_t i = 0; i < length_; ++i) {
    if (data_[i] == '\\') data_[i] = '/';
  }
}

void PathBuffer::Assign(const char* text) {
  length_ = 0;
  data_[0] = '\0';
  Append(text);
}

void PathBuffer::Append(const char* text) {
  if (text != nullptr) Append(text, std::strlen(text));
}

void PathBuffer::Append(const char* text, size_t length) {
  if (length == 0) return;
  if (length > static_cast<size_t>(-1) / 2 - length_) Debug::FatalError("Out of memory");
  Reserve(length_ + length + 1);
  std::memmove(data_ + length_, text, length);
  length_ += length;
  data_[length_] = '\0';
}

void PathBuffer::Truncate(size_t length) {
  if (length >= length_) return;
  length_ = length;
  data_[length_] = '\0';
}

void PathBuffer::Erase(size_t position, size_t count) {
  if (position >= length_) return;
  if (count > length_ - position) count = length_ - position;
  std::memmove(data_ + position, data_ + position + count, length_ - position - count + 1);
  length_ -= count;
}

}  // namespace Quorvane::File
