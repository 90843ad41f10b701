// Texts of the installer's windows: symbol keys in braces expanded through the installer's
// localization table, and button titles without their mnemonic marker.
#pragma once

#include <string>

// Without the first "&": "(&C)" goes whole when the "&" is followed by one character and ")" and
// preceded by "(", else the "&" alone ("&OK" is "OK", "Save && Quit" is "Save & Quit").
std::string StripMnemonic(const std::string& text);
// The format's keys expanded, then printed with the arguments.
std::string Localized(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A format without arguments expanded (a "%%" in a localized text prints as "%").
std::string LocalizedText(const char* format);
// A button's title from a format without arguments.
std::string LocalizedButtonTitle(const char* format);
