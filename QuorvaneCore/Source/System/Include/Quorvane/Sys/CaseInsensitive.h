// Case-insensitive ordering (ASCII, strcasecmp) for maps and sets keyed by names.
#pragma once

#include <string>

namespace Quorvane::STL {

// Less-than: false for the same pointer, null sorts first, else strcasecmp(left, right) < 0.
bool CaseInsensitiveLess(const char* left, const char* right);

struct CaseInsensitive {
  template <typename Allocator>
  bool operator()(const std::basic_string<char, std::char_traits<char>, Allocator>& left,
                  const std::basic_string<char, std::char_traits<char>, Allocator>& right) const {
    return CaseInsensitiveLess(left.c_str(), right.c_str());
  }
  bool operator()(const char* left, const char* right) const { return CaseInsensitiveLess(left, right); }
};

}  // namespace Quorvane::STL
