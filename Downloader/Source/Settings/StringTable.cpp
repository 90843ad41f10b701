/*
 * Holds the interface texts of all languages and looks them up by key in the current one. The
 * shared table loads the .strings files on creation and fills gaps from the built-in English
 * texts; SetLanguage then chooses which language's map is searched. The free functions work on
 * that one table. A key that can't be found, or a text whose placeholders don't fit the arguments,
 * shows up as the key in braces, so mistakes are visible on screen.
 */
#include "Downloader/StringTable.h"

#include <cstdarg>
#include <cstring>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "Settings/BuiltInStrings.h"
#include "Settings/FormatSignature.h"
#include "Settings/StringsFile.h"

namespace Downloader {

using Text = Quorvane::STL::String;

namespace {

constexpr int kEnglish = 0;
constexpr int kGerman = 2;

struct LanguageNames {
  const char* names[3];
  // Index into both languageMaps_ and kStringLanguages, so these numbers must follow the order of
  // that list.
  int column;
};

// Tried in this order; "enTW" and "enCN" choose the Chinese columns.
constexpr LanguageNames kLanguageNames[] = {
    {{"English", "enUS", "en_US"}, 0},  {{"Korean", "koKR", "ko_KR"}, 9},  {{"French", "frFR", "fr_FR"}, 6},
    {{"German", "deDE", "de_DE"}, 2},   {{"Spanish", "esES", "es_ES"}, 4}, {{"zh_TW", "zhTW", "enTW"}, 14},
    {{"zh_CN", "zhCN", "enCN"}, 13},    {{"en_GB", "enGB", nullptr}, 3},   {{"es_MX", "esMX", nullptr}, 5},
    {{"ru_RU", "ruRU", nullptr}, 12},   {{"cs_CZ", "csCZ", nullptr}, 1},   {{"it_IT", "itIT", nullptr}, 7},
    {{"ja_JP", "jaJP", nullptr}, 8},    {{"pl_PL", "plPL", nullptr}, 10},  {{"pt_BR", "ptBR", nullptr}, 11},
};

bool IsFolder(const Text& path) { return !path.empty() && Quorvane::File::IsDirectory(path.c_str()); }

}  // namespace

StringTable::StringTable() {
  const Text folder = FindStringsFolder();
  // The files go in first, because the inserts below leave existing keys as they are.
  if (!folder.empty()) Load(folder.c_str());
  // Every key the files lack, in every language, takes the built-in English text.
  StringsFileEntries english;
  ParseStringsFile(kBuiltInEnglishStrings, std::strlen(kBuiltInEnglishStrings), &english);
  for (auto& map : languageMaps_) {
    for (const auto& [key, text] : english) map.insert({key, text});
  }
}

// Loads the folder alone, without the built-in English, so a key missing there comes back in
// braces.
StringTable::StringTable(const char* folder) {
  if (folder != nullptr) Load(folder);
}

void StringTable::Load(const char* folder) {
  for (int column = 0; column < kStringLanguageCount; ++column) {
    const Text path = Text(folder) + "/" + kStringLanguages[column] + ".strings";
    ReadStringsFile(path.c_str(), &languageMaps_[column]);
  }
}

void StringTable::SetLanguage(const char* name) {
  // English is set first, so a null or unknown name ends up with it rather than with the previous
  // language.
  current_ = kEnglish;
  localeCode_ = PackLocaleCode(kStringLanguages[kEnglish]);
  if (name == nullptr) return;
  for (const LanguageNames& row : kLanguageNames) {
    for (const char* accepted : row.names) {
      if (accepted != nullptr && Quorvane::String::EqualNoCase(name, accepted)) {
        current_ = row.column;
        localeCode_ = PackLocaleCode(kStringLanguages[row.column]);
        return;
      }
    }
  }
}

// The pointer leads into the table's own entry, so callers must not free it.
const Text* StringTable::Find(const char* key) const {
  if (key == nullptr) return nullptr;
  const auto& map = languageMaps_[current_];
  const auto found = map.find(Text(key));
  return found == map.end() ? nullptr : &found->second;
}

Text StringTable::Lookup(const char* key) const {
  if (const Text* text = Find(key)) return *text;
  return Text("{") + (key != nullptr ? key : "") + "}";
}

Text FindStringsFolder() {
  char bundle[1024];
  if (!Quorvane::System::GetBundlePath(bundle, sizeof bundle)) return Text();
  const Text bundlePath(bundle);
  const size_t length = bundlePath.size();
  // Inside a bundle its own folder is the one place searched; there is no fallback to the folders
  // below.
  if (length > 4 && Quorvane::String::EqualNoCase(bundle + length - 4, ".app")) {
    const Text inside = bundlePath + "/Contents/Resources/Strings";
    return IsFolder(inside) ? inside : Text();
  }
  // Outside a bundle the path names the program's folder.
  if (const Text beside = bundlePath + "/Resources/Strings"; IsFolder(beside)) return beside;
  char above[1024];
  if (Quorvane::System::GetApplicationDirectory(above, sizeof above)) {
    // Joined without a slash, so the directory is expected to end in one.
    if (const Text up = Text(above) + "Resources/Strings"; IsFolder(up)) return up;
  }
  return Text();
}

// Created on the first call, which lets other static objects use it whatever their order of
// construction.
StringTable& GetStringTable() {
  static StringTable table;
  return table;
}

namespace {
// The table exists before the application's own start-up code runs.
[[maybe_unused]] const StringTable& gStaticTable = GetStringTable();
}  // namespace

void SetUiLanguage(const char* name) { GetStringTable().SetLanguage(name); }

uint32_t GetUiLocaleCode() { return GetStringTable().LocaleCode(); }

// Unpacks the code from the top byte down: 0x656E5553 gives "enUS".
Text GetUiLocaleText() {
  const uint32_t code = GetUiLocaleCode();
  const char text[5] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                        static_cast<char>(code), '\0'};
  return Text(text);
}

Text GetLocalizedString(const char* key) { return GetStringTable().Lookup(key); }

Text GetMenuText(const char* key) { return MenuForm(GetLocalizedString(key)); }

// Drops everything from the first '|' on and then each '&': "&Open|Ctrl" becomes "Open".
Text MenuForm(const Text& given) {
  Text text = given;
  if (const size_t bar = text.find('|'); bar != Text::npos) text.erase(bar);
  Text menu;
  for (char c : text)
    if (c != '&') menu.push_back(c);
  return menu;
}

// Changes points to commas in the first n bytes when the language is German, so "1.50" becomes
// "1,50". Each point in that range is changed, so pass numbers rather than whole sentences.
Text LocalizeDecimalPoint(const char* text, size_t n) {
  Text copy(text != nullptr ? text : "");
  if (GetUiLocaleCode() == PackLocaleCode(kStringLanguages[kGerman])) {
    for (size_t i = 0; i < copy.size() && i < n; ++i)
      if (copy[i] == '.') copy[i] = ',';
  }
  return copy;
}

// The text's placeholders are compared with the signature before the arguments are touched. A
// translation with a wrong placeholder would otherwise make VFormat read an argument as the wrong
// type, for example a number as a string pointer.
Text StringTable::FormatWithSignature(size_t capacity, const char* key, const char* signature, ...) const {
  const Text* text = Find(key);
  Text found;
  if (text == nullptr || !FormatSignature(text->c_str(), &found) || found != signature)
    return Text("{") + (key != nullptr ? key : "") + "}";
  if (capacity == 0) return Text();
  Quorvane::Memory::ScopedBuffer buffer(capacity);
  char* out = static_cast<char*>(buffer.Get());
  if (out == nullptr) return Text();
  va_list arguments;
  va_start(arguments, signature);
  Quorvane::String::VFormat(out, capacity, text->c_str(), arguments);
  va_end(arguments);
  return Text(out);
}

}  // namespace Downloader
