/*
 * Keeps named texts in two maps, the current values and the defaults. Define writes both while Set
 * writes only the current one, so ResetToDefaults undoes each Set made since. ExpandSymbols
 * replaces every {name} in a text from the current map.
 */
#include "ScriptModel/SymbolTable.h"

#include <cstring>

using Text = Quorvane::STL::String;

SymbolTable::SymbolTable() : ScopedUse("SymbolTable") {
  Quorvane::Using::AddDependency("SymbolTable", "Quorvane::Memory");
}

SymbolTable::~SymbolTable() = default;

void SymbolTable::Define(const char* name, const char* value) {
  Text key(name ? name : "");
  Text text(value ? value : "");
  defaults_[key] = text;
  current_[key] = text;
}

void SymbolTable::Set(const char* name, const char* value) { current_[Text(name ? name : "")] = Text(value ? value : ""); }

bool SymbolTable::IsDefined(const char* name) const { return current_.count(Text(name ? name : "")) != 0; }

void SymbolTable::ResetToDefaults() { current_ = defaults_; }

void SymbolTable::Clear() {
  current_.clear();
  defaults_.clear();
}

Text SymbolTable::ExpandSymbols(const char* text) const { return ExpandSymbols(text, nullptr); }

Text SymbolTable::ExpandSymbols(const char* text, ValueFilter filter) const {
  Text result(text ? text : "");
  size_t scan = 0;
  for (;;) {
    size_t open = result.find('{', scan);
    if (open == Text::npos) break;
    // The first closing brace ends the name, so "{a{b}" looks up "a{b". An opening brace without a
    // closing one leaves the rest as it is.
    size_t close = result.find('}', open + 1);
    if (close == Text::npos) break;
    Text name = result.substr(open + 1, close - open - 1);
    auto found = current_.find(name);
    Text value = found != current_.end() ? found->second : UndefinedValue(name);
    if (filter) value = filter(name, value);
    result.replace(open, close - open + 1, value);
    // The scan resumes behind the inserted value, so braces inside a value are not expanded and a
    // symbol that contains its own name cannot loop.
    scan = open + value.size();
  }
  return result;
}

Text SymbolTable::UndefinedValue(const Text& name) const { return "{" + name + "}"; }
