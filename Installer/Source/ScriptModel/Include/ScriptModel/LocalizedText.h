// Localized messages: the {Key} parts of a format are expanded through InstallerLocalization,
// then the arguments are printed. A key's name carries the conversions its localized text must
// hold ("{Error%dClosing%s}"); a localized text whose conversions do not match its key is not
// used as a format: the built-in English text is, or, for a key without one, the key itself, so
// the arguments still show.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

// Cut at 4095 characters; the arguments themselves are never expanded.
Quorvane::STL::String FormatLocalizedText(const char* format, ...) __attribute__((format(printf, 1, 2)));
Quorvane::STL::String VFormatLocalizedText(const char* format, va_list arguments);

// "--" for 0 with the flag; "{%.1fGB}" above 999,999,999 bytes, else "{%.1fMB}" (decimal units).
Quorvane::STL::String FormatSize(uint64_t bytes, bool dashForZero);
// The localized display name of a code: the text of "{Pretty_<code>}".
Quorvane::STL::String GetPrettyName(const char* code);

// A message whose format comes at run time with one text argument (the progress sheet's): printed
// when the localized format takes exactly that one text, else shown as it stands.
Quorvane::STL::String FormatLocalizedWithText(const char* format, const char* text);

// The localized format that FormatLocalizedText prints with: every key whose localized text holds
// the conversions of its name is replaced by that text, every other key stays as written.
Quorvane::STL::String LocalizeFormat(const char* format);
