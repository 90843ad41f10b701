#include <cstring>

#include "Downloader/IniSettings.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

bool FreeOfControlCharacters(const Quorvane::STL::String& text) {
  for (unsigned char c : text)
    if (c < 32) return false;
  return true;
}

}  // namespace

// An INI file in memory, read into the settings map and every key looked up again.
int IniSettingsParse(const uint8_t* data, size_t size) {
  IniSettingsMap map;
  IniSettings::Parse(data, size, map);
  // Each line of at most 255 characters gives at most one entry.
  QV_FUZZ_CHECK(map.size() <= size / 2 + 1);
  for (const auto& [key, value] : map) {
    QV_FUZZ_CHECK(FreeOfControlCharacters(key) && FreeOfControlCharacters(value));
    // A section line and a key of one line each.
    QV_FUZZ_CHECK(key.size() <= 255 + 254);
    QV_FUZZ_CHECK(value.size() <= 254);
    // The key is found again whatever its case.
    Quorvane::STL::String upper = key;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    QV_FUZZ_CHECK(map.count(upper) == 1);
    GetIniInt(map, key.c_str());
  }
  return 0;
}

}  // namespace QuorvaneFuzz
