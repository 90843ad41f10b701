// What the deprecated copy and move tags share: their attributes read into numbered slots through
// a keyword table, and the attribute lists they build for the operations that replace them.
#pragma once

#include <initializer_list>
#include <utility>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeNameTable.h"
#include "ScriptModel/AttributeParser.h"

// Stores each attribute's value, expanded through Symbols, in the slot its name maps to; a later
// attribute for a filled slot replaces it. Returns the first name the table does not list, or
// null when every name is listed.
const char* ReadAttributeSlots(AttributeList attributes, const AttributeNameTable& names,
                               Quorvane::STL::String* slots, size_t slotCount);

// An attribute list in the reader's form: name/value pairs ending with a null name. A pair with an
// empty value is left out. The values must outlive the list.
class SynthesizedAttributes {
 public:
  SynthesizedAttributes(std::initializer_list<std::pair<const char*, const Quorvane::STL::String*>> pairs);
  AttributeList List() { return entries_.data(); }

 private:
  Quorvane::STL::Vector<const char*> entries_;
};
