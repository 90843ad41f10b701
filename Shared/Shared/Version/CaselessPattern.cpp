// Compiles a pattern once, ignoring case, and reads up to two of its groups as numbers. The
// constructor keeps the compiled code and its match block together or keeps neither, and Match
// reuses both.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "Shared/Version/CaselessPattern.h"

#include <pcre2.h>

#include <cstring>

namespace Version {

CaselessPattern::CaselessPattern(const char* pattern) {
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS,
                                   &error, &errorOffset, nullptr);
  if (code == nullptr) return;
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  if (match == nullptr) {
    pcre2_code_free(code);
    return;
  }
  code_ = code;
  match_ = match;
}

// Both PCRE2 free functions accept null, so an object whose pattern failed to compile needs no
// test here.
CaselessPattern::~CaselessPattern() {
  pcre2_match_data_free(static_cast<pcre2_match_data*>(match_));
  pcre2_code_free(static_cast<pcre2_code*>(code_));
}

// Although const, this writes to the object's one match block, so two threads must not match with
// the same object at once. A true result does not mean that both numbers were filled: check set.
bool CaselessPattern::Match(const char* text, int32_t numbers[2], bool set[2]) const {
  set[0] = set[1] = false;
  if (code_ == nullptr || text == nullptr) return false;
  auto* match = static_cast<pcre2_match_data*>(match_);
  if (pcre2_match(static_cast<pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(text), std::strlen(text), 0, 0,
                  match, nullptr) < 0) {
    return false;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
  const uint32_t pairs = pcre2_get_ovector_count(match);
  for (uint32_t group = 1; group <= 2 && group < pairs; ++group) {
    const PCRE2_SIZE start = ovector[2 * group];
    const PCRE2_SIZE end = ovector[2 * group + 1];
    if (start == PCRE2_UNSET) continue;
    int64_t value = 0;
    bool fits = true;
    for (PCRE2_SIZE i = start; i < end && fits; ++i) {
      if (text[i] < '0' || text[i] > '9') break;  // the value of the leading digits, as strtol gives
      value = value * 10 + (text[i] - '0');
      // Stopping at the first value above 2147483647 also keeps the 64-bit sum from overflowing.
      // Such a group stays unset, though the match still succeeds.
      fits = value <= 0x7FFFFFFF;
    }
    if (!fits) continue;
    numbers[group - 1] = static_cast<int32_t>(value);
    set[group - 1] = true;
  }
  return true;
}

}  // namespace Version
