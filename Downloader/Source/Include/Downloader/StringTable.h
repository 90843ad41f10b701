// Every text the downloader shows or sends: one table of keys, each with a text in fifteen
// languages, read from the data files Resources/Strings/<code>.strings, one "Key=text" line per
// entry (each file's head describes the format). A key the current language lacks shows as the
// key between '{' and '}'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Using.h"

namespace Downloader {

inline constexpr int kStringLanguageCount = 15;
// The language columns, in this order.
inline constexpr const char* kStringLanguages[kStringLanguageCount] = {
    "enUS", "csCZ", "deDE", "enGB", "esES", "esMX", "frFR", "itIT",
    "jaJP", "koKR", "plPL", "ptBR", "ruRU", "zhCN", "zhTW"};

// A four-character code packed with its first character in the most significant byte.
constexpr uint32_t PackLocaleCode(const char* code) {
  return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// The conversion an argument of a localized format stands for: 'i' an int-sized number, 'q' a
// 64-bit one, 'd' a double, 's' a text.
template <typename T>
constexpr char FormatArgumentKind() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    return 's';
  } else if constexpr (std::is_same_v<U, double>) {
    return 'd';
  } else if constexpr (std::is_integral_v<U> && sizeof(U) <= 4) {
    return 'i';
  } else if constexpr (std::is_integral_v<U> && sizeof(U) == 8) {
    return 'q';
  } else {
    static_assert(sizeof(U) == 0, "not a printf argument");
    return '?';
  }
}

class StringTable {
 public:
  // The texts of the program's string folder (FindStringsFolder), and for every key they lack the
  // built-in English text.
  StringTable();
  // The texts of the files in the folder; a missing or unreadable file leaves its language empty.
  explicit StringTable(const char* folder);
  ~StringTable() = default;
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;

  // English first; then the first row of accepted names (language names, "xxYY" and "xx_YY"
  // codes, without regard to case) that matches. No name, or an unknown one, keeps English.
  void SetLanguage(const char* name);
  // The current language's text, or "{key}".
  Quorvane::STL::String Lookup(const char* key) const;
  // The current language's text, or null.
  const Quorvane::STL::String* Find(const char* key) const;
  // The current language's text of the key used as a printf format for the arguments, cut to
  // capacity - 1 bytes. A text whose conversions are not those of the arguments is not used as
  // a format: the result is then "{key}", as for a missing key.
  template <typename... Arguments>
  Quorvane::STL::String Format(size_t capacity, const char* key, Arguments... arguments) const {
    static constexpr char signature[] = {FormatArgumentKind<Arguments>()..., '\0'};
    return FormatWithSignature(capacity, key, signature, arguments...);
  }
  Quorvane::STL::String FormatWithSignature(size_t capacity, const char* key, const char* signature, ...) const;
  uint32_t LocaleCode() const { return localeCode_; }
  int CurrentColumn() const { return current_; }
  // One language's texts, for checks of the data.
  const Quorvane::STL::Map<Quorvane::STL::String, Quorvane::STL::String>& Column(int column) const {
    return languageMaps_[column];
  }

 private:
  void Load(const char* folder);

  Quorvane::Using::GlobalUse use_;
  Quorvane::STL::Map<Quorvane::STL::String, Quorvane::STL::String> languageMaps_[kStringLanguageCount];
  int current_ = 0;
  uint32_t localeCode_ = PackLocaleCode("enUS");
};

// The folder the process-wide table reads: Contents/Resources/Strings of the application bundle,
// else Resources/Strings beside the program or in the folder above it; empty when none exists.
Quorvane::STL::String FindStringsFolder();

// The process-wide table, made during static initialisation. Its language is chosen once at
// start-up, before other threads run; afterwards it is only read, from any thread.
StringTable& GetStringTable();
void SetUiLanguage(const char* name);
uint32_t GetUiLocaleCode();
// The process-wide table's locale code as four characters.
Quorvane::STL::String GetUiLocaleText();
Quorvane::STL::String GetLocalizedString(const char* key);
// The text without its '&' marks, cut before the first '|'.
Quorvane::STL::String GetMenuText(const char* key);
// The menu form of any text, as GetMenuText makes it.
Quorvane::STL::String MenuForm(const Quorvane::STL::String& text);
// In German, every '.' among the first n characters becomes ','.
Quorvane::STL::String LocalizeDecimalPoint(const char* text, size_t n);

// The process-wide table's Format.
template <typename... Arguments>
Quorvane::STL::String FormatLocalizedInto(size_t capacity, const char* key, Arguments... arguments) {
  return GetStringTable().Format(capacity, key, arguments...);
}

// Into 1024 bytes.
template <typename... Arguments>
Quorvane::STL::String FormatLocalized(const char* key, Arguments... arguments) {
  return FormatLocalizedInto(1024, key, arguments...);
}

}  // namespace Downloader
