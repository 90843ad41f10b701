// Creation of an operation whose element takes no attributes: any attribute refuses the element
// with a message naming the class.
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
