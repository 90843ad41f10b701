/*
 * Converts between the reader's flat name/value arrays and the forms the deprecated tags work
 * with: expanded text in numbered slots on the way in, a filtered list on the way out.
 */
#include "SynthesizedAttributes.h"

#include "ScriptModel/SymbolTables.h"

const char* ReadAttributeSlots(AttributeList attributes, const AttributeNameTable& names,
                               Quorvane::STL::String* slots, size_t slotCount) {
  for (AttributeList a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
    int slot = -1;
    // Slots filled before the unknown name keep their values.
    if (!names.Find(a[0], slot) || slot < 0 || static_cast<size_t>(slot) >= slotCount) return a[0];
    slots[slot] = GetSymbols().ExpandSymbols(a[1] ? a[1] : "");
  }
  return nullptr;
}

SynthesizedAttributes::SynthesizedAttributes(
    std::initializer_list<std::pair<const char*, const Quorvane::STL::String*>> pairs) {
  for (const auto& [name, value] : pairs) {
    if (value == nullptr || value->empty()) continue;
    entries_.push_back(name);
    entries_.push_back(value->c_str());
  }
  // Added even when every pair was left out, so List() still points to a properly ended, empty
  // list.
  entries_.push_back(nullptr);
}
