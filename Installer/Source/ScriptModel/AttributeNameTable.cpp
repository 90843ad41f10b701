/*
 * Looks up integer values by keyword, from a table filled once by InitKeywords or entry by entry.
 */
#include "ScriptModel/AttributeNameTable.h"

AttributeNameTable AttributeNameTable::InitKeywords(std::initializer_list<Keyword> keywords) {
  AttributeNameTable table;
  for (const Keyword& keyword : keywords) {
    // A null name marks the end of the list; entries after it are ignored.
    if (keyword.first == nullptr) break;
    table.Insert(keyword.first, keyword.second);
  }
  return table;
}

bool AttributeNameTable::Find(const char* name, int& value) const {
  if (name == nullptr) return false;
  const auto found = names_.find(Quorvane::STL::String(name));
  // value is left alone on a miss, so a caller's default survives.
  if (found == names_.end()) return false;
  value = found->second;
  return true;
}

void AttributeNameTable::Insert(const char* name, int value) {
  if (name != nullptr) names_.emplace(Quorvane::STL::String(name), value);
}
