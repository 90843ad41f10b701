/*
 * Answers a lookup of an undefined name with the built-in message, or with the base table's answer
 * if there is none.
 */
#include "ScriptModel/InstallerLocalization.h"

#include "ScriptModel/BuiltInMessages.h"

Quorvane::STL::String InstallerLocalization::UndefinedValue(const Quorvane::STL::String& name) const {
  if (const char* text = FindBuiltInMessage(name.c_str())) return text;
  return LocalizationTable::UndefinedValue(name);
}
