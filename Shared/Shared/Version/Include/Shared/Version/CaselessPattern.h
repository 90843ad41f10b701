// A regular expression compiled case-insensitively, matched once from the start of a text, with
// the decimal values of its first capture groups.
#pragma once

#include <cstdint>

namespace Version {

class CaselessPattern {
 public:
  explicit CaselessPattern(const char* pattern);
  ~CaselessPattern();
  CaselessPattern(const CaselessPattern&) = delete;
  CaselessPattern& operator=(const CaselessPattern&) = delete;

  bool Compiled() const { return code_ != nullptr; }
  // True on a match. numbers[i] takes the value of group i + 1 when that group took part and its
  // digits fit 31 bits; set[i] says whether it did.
  bool Match(const char* text, int32_t numbers[2], bool set[2]) const;

 private:
  void* code_ = nullptr;   // pcre2_code
  void* match_ = nullptr;  // pcre2_match_data
};

}  // namespace Version
