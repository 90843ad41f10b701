// A map from a name to an int: the index of an attribute's handler, or the value of a keyword an
// attribute accepts. Names match byte for byte; the first insert of a name wins.
#pragma once

#include <initializer_list>
#include <utility>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/TextHash.h"

class AttributeNameTable {
 public:
  using Keyword = std::pair<const char*, int>;

  AttributeNameTable() = default;
  // A keyword table: the pairs in order.
  static AttributeNameTable InitKeywords(std::initializer_list<Keyword> keywords);

  bool Find(const char* name, int& value) const;
  void Insert(const char* name, int value);
  size_t Size() const { return names_.size(); }

 private:
  Quorvane::STL::UnorderedMap<Quorvane::STL::String, int, Quorvane::String::StringHash> names_;
};
