/*
 * Fetches localized texts as standard strings. Both variadic functions hand their arguments to
 * VLocalized, and LocalizedButtonTitle also removes the mnemonic mark.
 */
#include "InstallerInterface/LocalizedTitles.h"

#include <cstdarg>

#include "ScriptModel/LocalizedText.h"

namespace {

std::string VLocalized(const char* format, va_list arguments) {
  const Quorvane::STL::String text = VFormatLocalizedText(format, arguments);
  return std::string(text.c_str(), text.size());
}

// Not checked as a printf format: the formats here come from the code's own keys.
std::string LocalizedUnchecked(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = VLocalized(format, arguments);
  va_end(arguments);
  return text;
}

}  // namespace

// Only the first "&" is handled. "&Next" becomes "Next"; a mnemonic in brackets goes as a whole,
// so "Open(&O)" becomes "Open", with four characters erased from the bracket on.
std::string StripMnemonic(const std::string& text) {
  const size_t amp = text.find('&');
  if (amp == std::string::npos) return text;
  std::string stripped = text;
  if (amp > 0 && text[amp - 1] == '(' && amp + 2 < text.size() && text[amp + 2] == ')') {
    stripped.erase(amp - 1, 4);
  } else {
    stripped.erase(amp, 1);
  }
  return stripped;
}

std::string Localized(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = VLocalized(format, arguments);
  va_end(arguments);
  return text;
}

std::string LocalizedText(const char* format) { return LocalizedUnchecked(format); }

std::string LocalizedButtonTitle(const char* format) { return StripMnemonic(LocalizedText(format)); }
