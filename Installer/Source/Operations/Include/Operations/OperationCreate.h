// The two ways an operation is made from its element: without attributes, where any attribute
// refuses the element with a message naming the class; and with an attribute table, where the
// operation is handed out even when one of its attributes was refused.
#pragma once

#include "ScriptModel/AttributeParser.h"
#include "ScriptModel/LocalizedText.h"

template <typename T>
InstallerStatus CreateWithoutAttributes(T** out, AttributeList attributes, const char* className) {
  *out = nullptr;
  if (attributes != nullptr && attributes[0] != nullptr) {
    return InstallerStatus::Error(
        FormatLocalizedText("Unrecognized attribute. {ContactTechSupport} (%s::Create)", className));
  }
  *out = new T();
  return InstallerStatus();
}

template <typename T, typename Table>
InstallerStatus CreateWithAttributes(T** out, AttributeList attributes, const Table& table) {
  T* operation = new T();
  *out = operation;
  return table.Parse(*operation, attributes);
}
