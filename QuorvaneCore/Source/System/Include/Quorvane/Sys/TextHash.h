// FNV-1a hash functors for hash maps keyed by text.
#pragma once

#include <cstddef>
#include <string>

#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/TextHandle.h"

namespace Quorvane::String {

// The installer's global condition set.
struct ConditionHash {
  template <typename Char>
  size_t operator()(const TextHandle<Char>& handle) const {
    return Hash::FNV1a(handle.GetText());
  }
};

// The attribute parser's and the symbol tables' maps.
struct TextHandleHash {
  template <typename Char>
  size_t operator()(const TextHandle<Char>& handle) const {
    return Hash::FNV1a(handle.GetText());
  }
};

// Hashes the characters up to the first NUL.
struct StringHash {
  template <typename Allocator>
  size_t operator()(const std::basic_string<char, std::char_traits<char>, Allocator>& text) const {
    return Hash::FNV1a(text.c_str());
  }
};

}  // namespace Quorvane::String
