/*
 * Works out the game's locale and builds the URLs for the server configuration and the background
 * torrent. The locale comes from the interface archive, then the configuration file, then
 * whichever locale archive is present, and is kept after the first detection. BuildServerUrl takes
 * the country from a locale and asks the region table for one address after another until one is
 * usable, unless the caller names a server. The table must have been filled beforehand for that
 * search to find anything. File paths here are relative, so the results depend on the working
 * directory.
 */
#include "Downloader/ServerConfig.h"

#include <cstring>

#include "Downloader/StringTable.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/URL/URL.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileAttributes.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Downloader/EngineLog.h"
#include "Downloader/TextUtil.h"

namespace Downloader {

using Text = Quorvane::STL::String;

namespace {

constexpr const char* kConfigFileName = "QuorvaneDownloader.ini";
constexpr uint32_t kConfigScanLimit = 1048576;
constexpr uint32_t kProbeTimeoutMs = 5000;

constexpr const char* kBuiltInLocales[] = {"enUS", "enGB", "esES", "esMX", "csCZ", "deDE", "frFR", "itIT", "jaJP",
                                           "koKR", "plPL", "ptBR", "ruRU", "zhCN", "enCN", "zhTW", "enTW"};

// A HEAD request: the server works when it answers, even with a 404.
class ProbeCallback : public Quorvane::URL::DownloadCallback {
 public:
  bool WantsBody() override { return false; }
  uint32_t GetTimeoutMs() override { return kProbeTimeoutMs; }
  bool IsSynchronous() override { return true; }
  bool OnData(const void*, uint32_t) override { return true; }
  void OnComplete(int32_t result) override {
    working = result == Quorvane::URL::kResultFinished || result == Quorvane::URL::kResultNotFound;
  }
  bool working = false;
};

// The callback sits on the stack, so it asks for a synchronous transfer: Download must be finished
// with it before this function returns. If no completion arrives, working keeps its initial false.
bool IsWorkingURL(const Text& url) {
  ProbeCallback probe;
  Quorvane::URL::Download(url.c_str(), &probe);
  return probe.working;
}

// Locale texts come from the game's files; only letters may form one (it becomes part of paths
// and URLs).
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Appends the two letters after the first marker found. That first marker decides: if the data
// ends too soon or a non-letter follows, the answer is false and locale is unchanged, even if a
// later marker would do. The data needs no terminating zero, as size bounds the search.
bool AppendTwoLetters(const char* data, size_t size, const char* marker, Text* locale) {
  const size_t length = std::strlen(marker);
  for (size_t i = 0; i + length <= size; ++i) {
    if (std::memcmp(data + i, marker, length) != 0) continue;
    if (i + length + 2 > size || !IsLetter(data[i + length]) || !IsLetter(data[i + length + 1])) return false;
    locale->append(data + i + length, 2);
    return true;
  }
  return false;
}

Text WorkingPath(const char* relative) {
  char absolute[1024];
  // When no absolute path can be formed, the relative one is used as given.
  if (!Quorvane::File::GetAbsolutePath(relative, absolute, sizeof absolute)) return Text(relative);
  return Text(absolute);
}

// Step 1: the game's interface archive.
Text LocaleFromInterfaceArchive() {
  Text locale;
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileOpenArchive(WorkingPath("Data/interface.VKR").c_str(), 0, 0, &archive)) return locale;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (ZFileLoadFile(archive, "kor.ini", &data, &size, 0, 0)) {
    const char* text = reinterpret_cast<const char*>(data);
    // The country is added just after a language was found: "Language=ko" and "Country=KR" give
    // "koKR". Each search starts at the beginning, so the order of the two lines in the file does
    // not matter.
    if (AppendTwoLetters(text, size, "Language=", &locale)) AppendTwoLetters(text, size, "Country=", &locale);
    QV_FREE(data);
  }
  ZFileCloseArchive(archive);
  return locale;
}

// Step 2: the game's configuration file.
Text LocaleFromConfigFile() {
  // This default stands if the file can't be opened, there is no memory for it or no usable entry
  // is found.
  Text locale = "enUS";
  Quorvane::File::StreamRecord* file = nullptr;
  if (!Quorvane::File::Open("CFG/Config.cfg", Quorvane::File::OpenRead | Quorvane::File::OpenReadShared, &file))
    return locale;
  Quorvane::Memory::ScopedBuffer buffer(kConfigScanLimit);
  char* text = static_cast<char*>(buffer.Get());
  uint32_t size = 0;
  // A read may bring less than was asked for, so reading goes on until the end of the file or the
  // scan limit.
  while (text != nullptr && size < kConfigScanLimit) {
    uint32_t count = kConfigScanLimit - size;
    if (!Quorvane::File::Read(file, text + size, &count) || count == 0) break;
    size += count;
  }
  Quorvane::File::Close(file);
  static constexpr char kMarker[] = "LANGUAGE = \"";
  constexpr size_t kMarkerLength = sizeof kMarker - 1;
  for (size_t i = 0; text != nullptr && i + kMarkerLength <= size; ++i) {
    if (std::memcmp(text + i, kMarker, kMarkerLength) != 0) continue;
    // 17 bytes are the 12 of the marker, the four letters and one more for a closing quote.
    if (size - i >= 17) {
      const char* code = text + i + kMarkerLength;
      if (IsLetter(code[0]) && IsLetter(code[1]) && IsLetter(code[2]) && IsLetter(code[3])) locale.assign(code, 4);
    }
    // The first entry decides, even if its code was not four letters.
    break;
  }
  return locale;
}

bool LocaleArchiveExists(const Text& locale) {
  char path[256];
  Quorvane::String::Format(path, sizeof path, "Data/%s/locale-%s.VKR", locale.c_str(), locale.c_str());
  return Quorvane::File::Exists(path) != Quorvane::File::kKindMissing;
}

Text AddressBase(uint32_t address, uint16_t port) {
  char base[64];
  if (port == 0 || port == 80)
    Quorvane::String::Format(base, sizeof base, "http://%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                             (address >> 8) & 0xFF, address & 0xFF);
  else
    Quorvane::String::Format(base, sizeof base, "http://%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 0xFF,
                             (address >> 8) & 0xFF, address & 0xFF, static_cast<unsigned>(port));
  return base;
}

}  // namespace

bool GetConfigPath(Text* path) {
  char folder[1024];
  if (!Quorvane::System::GetSharedDataFolder(folder, sizeof folder)) return false;
  *path = Text(folder) + "/" + kConfigFileName;
  return true;
}

// Returns false for an unknown kind or when the region runs out of addresses; in the second case
// url may still hold the last candidate that failed its probe.
bool BuildServerUrl(RegionServerTable& table, Text* url, const char* product, const char* version,
                    const char* platform, const char* locale, const char* server, int kind) {
  if (kind != kServerUrlBackgroundTorrent && kind != kServerUrlConfiguration) return false;
  const bool named = server != nullptr && server[0] != '\0';
  const Text localeText = locale != nullptr ? locale : "";
  // Letters three and four are the country: "enUS" gives "US". A shorter locale gives an empty
  // country.
  const Text country = localeText.size() >= 4 ? localeText.substr(2, 2) : Text();
  // Starts with the region's full choice. Within the loop each address is then tried once, so dead
  // servers can't keep it going forever.
  table.ResetHandedOut();
  bool answer = false;
  for (;;) {
    Text base;
    if (named) {
      base = server;
    } else {
      const uint32_t address = table.PickAddress(country.c_str());
      if (address == 0) break;
      base = AddressBase(address, table.Port());
    }
    if (kind == kServerUrlConfiguration) {
      *url = base + "/update/Downloader.ini";
      WriteMainLog(("Checking for server side config " + *url).c_str());
    } else {
      Text name = base + "/background/" + (product ? product : "") + "-" + (version ? version : "") + "-" +
                    (platform ? platform : "") + "-" + localeText;
      // For this one version the name also depends on whether the expansion archive is installed.
      if (version != nullptr && std::strcmp(version, "2.6.1.7140") == 0)
        name += Quorvane::File::Exists("Data/expansion.VKR") != Quorvane::File::kKindMissing ? "-EX" : "-BA";
      *url = name + "-BKGND.torrent";
      WriteMainLog(("Checking for background download " + *url).c_str());
    }
    // A named server and the configuration file are accepted without a probe, so for them the loop
    // ends in its first pass. A torrent address from the table must answer first; otherwise the
    // next one is drawn.
    if (named || kind == kServerUrlConfiguration || IsWorkingURL(*url)) {
      answer = true;
      break;
    }
  }
  table.ResetHandedOut();
  return answer;
}

// Takes the language of the user interface, not the game's, and here it does no more than choose
// the region.
bool GetConfigUrl(Text* url, const char* server, RegionServerTable& table) {
  const Text locale = GetUiLocaleText();
  return BuildServerUrl(table, url, "", "", "", locale.c_str(), server, kServerUrlConfiguration);
}

bool GetGameVersionText(Text* text, const char* bundlePath) {
  uint16_t version[4];
  if (bundlePath == nullptr || !ReadBundleFileVersion(version, bundlePath)) return false;
  // Four parts of up to five digits, three dots and the final zero need 24 bytes.
  char formatted[32];
  Quorvane::String::Format(formatted, sizeof formatted, "%d.%d.%d.%d", version[0], version[1], version[2], version[3]);
  *text = formatted;
  return true;
}

bool GetBackgroundTorrentUrl(Text* url, const char* server, RegionServerTable& table) {
  Text version;
  if (!GetGameVersionText(&version, WorkingPath("Korrath Realms.app").c_str())) return false;
  Text locale = GetGameLocale();
  if (locale.empty()) locale = "enUS";
  if (locale == "enTW") locale = "zhTW";
  return BuildServerUrl(table, url, "Kor", version.c_str(), "PPC-OSX", locale.c_str(), server,
                        kServerUrlBackgroundTorrent);
}

Text DetectGameLocale() {
  Text locale = LocaleFromInterfaceArchive();
  if (!locale.empty()) return locale;
  locale = LocaleFromConfigFile();
  // The configured locale is checked against the archives on disk when Kor.mfil is absent. If its
  // archive is missing too, the first installed one in the order of kBuiltInLocales wins, or
  // "enUS" if there is none.
  if (Quorvane::File::Exists("Kor.mfil") == Quorvane::File::kKindMissing && !LocaleArchiveExists(locale)) {
    Text chosen = "enUS";
    for (const char* code : kBuiltInLocales) {
      if (LocaleArchiveExists(code)) {
        chosen = code;
        break;
      }
    }
    locale = chosen;
  }
  return locale;
}

// Detected on the first call and kept until the program ends, so later changes to the files are
// not noticed.
Text GetGameLocale() {
  static const Text locale = DetectGameLocale();
  return locale;
}

}  // namespace Downloader
