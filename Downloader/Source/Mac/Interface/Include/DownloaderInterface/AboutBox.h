// The downloader's about panel: the standard panel with the version of the bundle's file-version
// key and the localized copyright line.
#pragma once

#include <optional>
#include <string>

#include "Platform/UI/AboutPanel.h"

namespace DownloaderInterface {

// The panel's options from a file version "a.b.c.d": at least two numbers must be read (missing
// ones count 0); the application version is "a.b", with ".c" when c is not 0, the version "d".
// Nothing when the text does not start with two numbers.
std::optional<Platform::UI::AboutPanelOptions> AboutOptionsForFileVersion(const std::string& fileVersion,
                                                                          const std::string& copyright);

// Shows the panel for the bundle at the path (its name, and its file version when it has one).
void ShowAboutPanel(const std::string& bundlePath);

}  // namespace DownloaderInterface
