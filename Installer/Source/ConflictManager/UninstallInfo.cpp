/*
 * Turns the script's uninstall words into a type, checks that type and its optional message
 * against the kind of item they are attached to, and writes both back as XML attributes. A message
 * is accepted only together with the recursive type, and that type only on folders. The setter
 * does not check this, because the type and the message may not both be known yet; the two
 * Validate methods do.
 */
#include "ConflictManager/UninstallInfo.h"

#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

const UninstallInfo DefaultUninstallInfo;
const UninstallInfo DeferredUninstallInfo(UninstallInfo::kDefer);

namespace {

struct Keyword {
  const char* name;
  int32_t value;
};

constexpr Keyword kTypes[] = {
    {"normal", UninstallInfo::kNormal},
    {"skip", UninstallInfo::kSkip},
    {"defer", UninstallInfo::kDefer},
    {"recursive", UninstallInfo::kRecursive},
};

}  // namespace

// The match is case-sensitive. Null counts as an empty word, which is in no table entry and so
// gives the error. The type is reset first, so after an unknown word it is kNormal and not the
// earlier value.
InstallerStatus UninstallInfo::SetUninstallType(const char* value) {
  const STL::String word(value != nullptr ? value : "");
  type = kNormal;
  for (const Keyword& entry : kTypes) {
    if (word == entry.name) {
      type = entry.value;
      return InstallerStatus();
    }
  }
  return InstallerStatus::Error(FormatLocalizedText(
      "Unrecognized uninstall type \"%s\". {ContactTechSupport} (UninstallInfo::SetUninstallType)", word.c_str()));
}

InstallerStatus UninstallInfo::ValidateForFile() const {
  if (type == kRecursive) {
    return InstallerStatus::Error(FormatLocalizedText(
        "You can only use recursive uninstallation on folders. {ContactTechSupport} (UninstallInfo::ValidateForFile)"));
  }
  if (!option_message.empty()) {
    return InstallerStatus::Error(FormatLocalizedText(
        "You can only assign a message (such as \"%s\") to a recursively uninstalled folder. {ContactTechSupport} "
        "(UninstallInfo::ValidateForFile)",
        option_message.c_str()));
  }
  return InstallerStatus();
}

// Unlike a file, a folder may have the recursive type, so only a message without that type is
// refused.
InstallerStatus UninstallInfo::ValidateForFolder() const {
  if (!option_message.empty() && type != kRecursive) {
    return InstallerStatus::Error(FormatLocalizedText(
        "You can only assign a message (such as \"%s\") to a recursively uninstalled folder. {ContactTechSupport} "
        "(UninstallInfo::ValidateForFolder)",
        option_message.c_str()));
  }
  return InstallerStatus();
}

STL::String UninstallInfo::GetXMLAttributes() const {
  switch (type) {
    case kSkip:
      return "type=\"skip\"";
    case kDefer:
      return "type=\"defer\"";
    case kRecursive: {
      if (option_message.empty()) return "type=\"recursive\"";
      // The message goes into an XML attribute.
      STL::String message = option_message;
      return FormatText("type=\"recursive\" option_message=\"%s\"", EscapeXML(message).c_str());
    }
    // The normal type has no attribute of its own, so a reader sees it as the absence of one.
    default:
      return STL::String();
  }
}
