/*
 * Shows the About panel with figures read from the application bundle. The four-part file version
 * is split into a display version and a build number; when it is missing or unreadable the panel
 * keeps its default options, and the bundle's name is applied in either case.
 */
#include "DownloaderInterface/AboutBox.h"

#include <cstdio>

#include "Downloader/StringTable.h"
#include "Shared/Version/Version.h"

namespace DownloaderInterface {

std::optional<Platform::UI::AboutPanelOptions> AboutOptionsForFileVersion(const std::string& fileVersion,
                                                                          const std::string& copyright) {
  int numbers[4] = {};
  // At least two numbers must parse; parts left out stay 0, so "1.2" gives the version "1.2" and
  // the build "0".
  if (std::sscanf(fileVersion.c_str(), "%d.%d.%d.%d", &numbers[0], &numbers[1], &numbers[2], &numbers[3]) < 2) {
    return std::nullopt;
  }
  Platform::UI::AboutPanelOptions options;
  // Appended piece by piece: GCC 12 at -O3 misreads "." + string as an overlapping copy.
  std::string& text = options.applicationVersion;
  text = std::to_string(numbers[0]);
  text += '.';
  text += std::to_string(numbers[1]);
  // A zero third part is not shown: "3.1.0.4500" becomes "3.1" with build "4500", while
  // "3.1.2.4500" becomes "3.1.2".
  if (numbers[2] != 0) {
    text += '.';
    text += std::to_string(numbers[2]);
  }
  options.version = std::to_string(numbers[3]);
  options.copyright = copyright;
  return options;
}

void ShowAboutPanel(const std::string& bundlePath) {
  char version[64] = {};
  std::optional<Platform::UI::AboutPanelOptions> options;
  if (Version::ReadBundleInfoString(bundlePath.c_str(), "QuorvaneFileVersion", version, sizeof version)) {
    const Quorvane::STL::String copyright = Downloader::GetLocalizedString("CopyrightInfo");
    options = AboutOptionsForFileVersion(version, std::string(copyright.data(), copyright.size()));
  }
  Platform::UI::AboutPanelOptions shown = options.value_or(Platform::UI::AboutPanelOptions());
  // As the standard panel does, the name is the bundle's.
  char name[256] = {};
  if (Version::ReadBundleInfoString(bundlePath.c_str(), "CFBundleName", name, sizeof name)) shown.applicationName = name;
  Platform::UI::AboutPanel::OrderFront(shown);
}

}  // namespace DownloaderInterface
