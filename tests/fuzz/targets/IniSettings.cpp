#include <string_view>

#include "Downloader/DownloadParams.h"
#include "Downloader/IniSettings.h"
#include "Downloader/ServerConfig.h"
#include "Downloader/ServerConfigFetch.h"
#include "Downloader/SpeedProfiles.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

using namespace Downloader;

namespace {

bool FreeOfControlCharacters(const Quorvane::STL::String& text) {
  for (unsigned char c : text)
    if (c < 32) return false;
  return true;
}

// The profile's own sizes, or both of the section's settings.
bool IsDefaultOrSet(const SocketBufferSizes& sizes, const SocketBufferSizes& defaults, const IniSettingsMap& map,
                    const char* section) {
  if (sizes.send == defaults.send && sizes.receive == defaults.receive) return true;
  const Quorvane::STL::String prefix(section);
  return sizes.send == GetIniInt(map, (prefix + "SendBufSize").c_str()) &&
         sizes.receive == GetIniInt(map, (prefix + "RcvBufSize").c_str());
}

}  // namespace

int IniSettingsParse(const uint8_t* data, size_t size) {
  Quorvane::STL::String path;
  QV_FUZZ_CHECK(GetConfigPath(&path));  // inside the scratch folder's data folder
  QV_FUZZ_CHECK(WriteScratchFile(path.c_str(), std::string_view(reinterpret_cast<const char*>(data), size)));
  IniSettingsMap map;
  QV_FUZZ_CHECK(LoadServerConfig(path.c_str(), map));
  // The file read in blocks gives what its bytes give at once.
  IniSettingsMap direct;
  IniSettings::Parse(data, size, direct);
  QV_FUZZ_CHECK(map == direct);
  // Each line of at most 255 characters gives at most one entry.
  QV_FUZZ_CHECK(map.size() <= size / 2 + 1);
  for (const auto& [key, value] : map) {
    QV_FUZZ_CHECK(FreeOfControlCharacters(key) && FreeOfControlCharacters(value));
    QV_FUZZ_CHECK(key.size() <= 255 + 254 && value.size() <= 254);  // a section line and a key line
    // The key is found again whatever its case.
    Quorvane::STL::String upper = key;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    QV_FUZZ_CHECK(map.count(upper) == 1);
  }
  // The speed profiles over it, as a session applies them.
  DownloadParams params;
  int32_t threshold = 500000;
  QV_FUZZ_CHECK(IsDefaultOrSet(ApplyNormalProfile(params, map, &threshold), {8192, 32768}, map, "[Downloader]"));
  QV_FUZZ_CHECK(IsDefaultOrSet(ApplyBackgroundProfile(params, map, &threshold), {3072, 3072}, map,
                               "[BackgroundDownloader]"));
  QV_FUZZ_CHECK(IsDefaultOrSet(ApplyFastProfile(params, map, &threshold), {8192, 32768}, map, "[DownloaderFast]"));
  return 0;
}

}  // namespace QuorvaneFuzz
