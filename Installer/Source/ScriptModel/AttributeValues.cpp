/*
 * Reads attributes after expanding their symbols; null counts as empty text, and text without a
 * leading number gives 0, hence false.
 */
#include "ScriptModel/AttributeValues.h"

#include <cstdlib>

#include "ScriptModel/SymbolTables.h"

Quorvane::STL::String AttributeText(const char* value) { return GetSymbols().ExpandSymbols(value ? value : ""); }

int32_t AttributeInteger(const char* value) { return std::atoi(AttributeText(value).c_str()); }


bool AttributeFlag(const char* value) { return AttributeInteger(value) != 0; }
