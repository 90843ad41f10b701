// Named text values and the expansion of {Name} references. A table keeps the current values and
// the defaults; ResetToDefaults drops what was set since. Names are compared byte for byte.
// Subclasses differ only in what an undefined name renders as.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/TextHash.h"
#include "Quorvane/Sys/Using.h"

class SymbolTable : public Quorvane::Using::ScopedUse {
 public:
  using Map = Quorvane::STL::UnorderedMap<Quorvane::STL::String, Quorvane::STL::String, Quorvane::String::StringHash>;

  SymbolTable();
  virtual ~SymbolTable();
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

  // In the defaults and in the current values.
  void Define(const char* name, const char* value);
  // In the current values only.
  void Set(const char* name, const char* value);
  bool IsDefined(const char* name) const;
  void ResetToDefaults();
  void Clear();

  // Left to right; an inserted value is never scanned again, and an unterminated reference stays.
  Quorvane::STL::String ExpandSymbols(const char* text) const;
  // The same, with every value (or undefined rendering) passed through the filter before it is
  // inserted.
  using ValueFilter = Quorvane::STL::String (*)(const Quorvane::STL::String& name, const Quorvane::STL::String& value);
  Quorvane::STL::String ExpandSymbols(const char* text, ValueFilter filter) const;

  // What an undefined name renders as: "{" name "}", so the reference stays as written.
  virtual Quorvane::STL::String UndefinedValue(const Quorvane::STL::String& name) const;

  // The current values, for the table-file writer.
  const Map& CurrentValues() const { return current_; }

 private:
  Map current_;
  Map defaults_;
};
