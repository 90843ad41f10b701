// Case-sensitive keyword tables of the attribute values.
#pragma once

#include <cstdint>
#include <cstring>

struct KeywordValue {
  const char* name;
  int32_t value;
};

// False, and value untouched, when the word is not in the table.
template <size_t N>
bool FindKeyword(const KeywordValue (&table)[N], const char* word, int32_t& value) {
  for (const KeywordValue& entry : table) {
    if (std::strcmp(word, entry.name) == 0) {
      value = entry.value;
      return true;
    }
  }
  return false;
}
