#include "ScriptModel/LocalizedText.h"

#include <cstring>

#include "ScriptModel/BuiltInMessages.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

using Text = Quorvane::STL::String;

namespace {

// The arguments a printf format takes, one letter per argument: i int, l long, q long long, d
// double, D long double, s char*, w wide text, p pointer. False for a format that cannot be checked
// (a positional or unknown conversion, %n, a conversion cut off by the end).
bool ArgumentSignature(const char* format, Text& signature) {
  signature.clear();
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    if (*p == '*') {
      signature.push_back('i');
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') ++p;
      if (*p == '$') return false;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        signature.push_back('i');
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') ++p;
      }
    }
    int longs = 0;
    bool longDouble = false;
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      longs = 2;
      p += 3;
    } else {
      for (;;) {
        if (*p == 'l') {
          ++longs;
        } else if (*p == 'q') {
          longs = 2;
        } else if (*p == 'L') {
          longDouble = true;
        } else if (*p == 'j' || *p == 'z' || *p == 't') {
          longs = 1;  // 64-bit on this target, as long is
        } else if (*p != 'h') {
          break;
        }
        ++p;
      }
    }
    if (longs > 2) return false;
    switch (*p) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        signature.push_back(longs == 0 ? 'i' : longs == 1 ? 'l' : 'q');
        break;
      case 'c':
        signature.push_back('i');
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        signature.push_back(longDouble ? 'D' : 'd');
        break;
      case 's':
        signature.push_back(longs ? 'w' : 's');
        break;
      case 'p':
        signature.push_back('p');
        break;
      default:
        return false;  // %n, unknown letters and the end of the text
    }
  }
  return true;
}

bool SameConversions(const Text& name, const Text& value) {
  Text expected, found;
  if (!ArgumentSignature(name.c_str(), expected)) return false;
  if (!ArgumentSignature(value.c_str(), found)) return false;
  return expected == found;
}

// Only for formats checked to take the arguments given.
Text PrintChecked(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Text text = VFormatText(format, arguments);
  va_end(arguments);
  return text;
}

// A localized text is used only where it holds the conversions of its key; a mistranslated one
// gives way to the built-in English text.
Text CheckedValue(const Text& name, const Text& value) {
  if (SameConversions(name, value)) return value;
  if (const char* builtIn = FindBuiltInMessage(name.c_str())) {
    if (SameConversions(name, builtIn)) return builtIn;
  }
  return "{" + name + "}";
}

}  // namespace

Text LocalizeFormat(const char* format) {
  return GetInstallerLocalization().ExpandSymbols(format, CheckedValue);
}

Text VFormatLocalizedText(const char* format, va_list arguments) {
  return VFormatText(LocalizeFormat(format).c_str(), arguments);
}

Text FormatLocalizedText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Text text = VFormatLocalizedText(format, arguments);
  va_end(arguments);
  return text;
}

Text FormatSize(uint64_t bytes, bool dashForZero) {
  if (dashForZero && bytes == 0) return Text("--");
  if (bytes > 999999999ull) return FormatLocalizedText("{%.1fGB}", static_cast<double>(bytes) * 1e-9);
  return FormatLocalizedText("{%.1fMB}", static_cast<double>(bytes) * 1e-6);
}

Text GetPrettyName(const char* code) {
  Text key = FormatText("{Pretty_%s}", code ? code : "");
  Text localized = LocalizeFormat(key.c_str());
  // Printed without arguments, so only a text without conversions is printed ("%%" gives "%");
  // any other (a code that itself holds one) is shown as it is.
  Text signature;
  if (!ArgumentSignature(localized.c_str(), signature) || !signature.empty()) return localized;
  return PrintChecked(localized.c_str());
}

Text FormatLocalizedWithText(const char* format, const char* text) {
  Text localized = LocalizeFormat(format);
  Text signature;
  if (!ArgumentSignature(localized.c_str(), signature)) return localized;
  if (signature == "s") return PrintChecked(localized.c_str(), text ? text : "");
  if (signature.empty()) return PrintChecked(localized.c_str());
  return localized;
}
