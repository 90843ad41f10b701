// A two-word string handle that either borrows a string or shares a reference-counted copy.
// The count is a plain integer: handles sharing a block belong to one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace Quorvane::String {

namespace Detail {

// {reference count; the characters with their zero}, allocated as length + 8 bytes.
struct SharedText {
  int32_t count;
  char* Characters() { return reinterpret_cast<char*>(this + 1); }
};

SharedText* NewSharedText(const char* text);
void ReleaseSharedText(SharedText* block);

}  // namespace Detail

template <typename Char>
class TextHandle {
 public:
  TextHandle() = default;
  ~TextHandle() { Detail::ReleaseSharedText(shared_); }

  // The string must outlive the handle.
  static TextHandle Borrow(Char* text) { return TextHandle(text, nullptr); }
  template <typename Allocator>
  static TextHandle Borrow(const std::basic_string<char, std::char_traits<char>, Allocator>& text)
    requires std::is_const_v<Char>
  {
    return TextHandle(text.c_str(), nullptr);
  }
  // A shared copy with count 1 (an empty string for null).
  static TextHandle Copy(const char* text) {
    Detail::SharedText* block = Detail::NewSharedText(text);
    return TextHandle(block->Characters(), block);
  }

  TextHandle(const TextHandle& other) : text_(other.text_), shared_(other.shared_) {
    if (shared_ != nullptr) ++shared_->count;
  }
  TextHandle(TextHandle&& other) noexcept : text_(other.text_), shared_(other.shared_) {
    other.text_ = nullptr;
    other.shared_ = nullptr;
  }
  // Takes the other's block or text first, then lets go of its own: self-assignment is safe.
  TextHandle& operator=(const TextHandle& other) {
    Detail::SharedText* previous = shared_;
    text_ = other.text_;
    shared_ = other.shared_;
    if (shared_ != nullptr) ++shared_->count;
    Detail::ReleaseSharedText(previous);
    return *this;
  }
  TextHandle& operator=(TextHandle&& other) noexcept {
    if (this != &other) {
      Detail::ReleaseSharedText(shared_);
      text_ = other.text_;
      shared_ = other.shared_;
      other.text_ = nullptr;
      other.shared_ = nullptr;
    }
    return *this;
  }

  Char* GetText() const { return text_; }
  bool IsShared() const { return shared_ != nullptr; }
  int32_t ShareCount() const { return shared_ ? shared_->count : 0; }

 private:
  TextHandle(Char* text, Detail::SharedText* shared) : text_(text), shared_(shared) {}

  Char* text_ = nullptr;
  Detail::SharedText* shared_ = nullptr;
};

template <typename Char>
bool operator==(const TextHandle<Char>& a, const TextHandle<Char>& b) {
  return a.GetText() != nullptr && b.GetText() != nullptr && std::strcmp(a.GetText(), b.GetText()) == 0;
}

struct TextHandleEqual {
  template <typename Char>
  bool operator()(const TextHandle<Char>& a, const TextHandle<Char>& b) const {
    return a == b;
  }
  bool operator()(const char* a, const char* b) const { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }
};

}  // namespace Quorvane::String
