#include "DownloaderController/SystemRequirements.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <cstdio>

#include "Downloader/StringTable.h"
#include "DownloaderController/DownloaderController.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"

namespace DownloaderRequirements {

namespace {

namespace UI = Platform::UI;

std::string Std(const Quorvane::STL::String& text) { return std::string(text.data(), text.size()); }

// Loaded at run time by the drawing layer, with or without a display.
constexpr const char* kDrawingLibraries[] = {"libpangocairo-1.0.so.0", "libgdk_pixbuf-2.0.so.0"};

// Loaded as the drawing layer loads them, and kept: unloading would drop what their start-up
// made, and the drawing layer takes the same handles again.
bool CanLoad(const char* library) { return dlopen(library, RTLD_NOW | RTLD_GLOBAL) != nullptr; }

}  // namespace

std::string Fault(const char* kernelRelease, bool (*loadable)(const char* library)) {
  int major = 0;
  int minor = 0;
  // A release that does not read as numbers counts as version 0.
  if (kernelRelease == nullptr || std::sscanf(kernelRelease, "%d.%d", &major, &minor) != 2) major = minor = 0;
  if (major < kKernelMajor || (major == kKernelMajor && minor < kKernelMinor)) {
    return "this system runs Linux " + std::string(kernelRelease != nullptr ? kernelRelease : "of no known release") +
           "; the downloader needs Linux " + std::to_string(kKernelMajor) + "." + std::to_string(kKernelMinor) +
           " or later";
  }
  for (const char* library : kDrawingLibraries) {
    if (!loadable(library)) return std::string("the library ") + library + " cannot be loaded";
  }
  return std::string();
}

std::string FaultOfThisSystem(bool* drawable) {
  if (drawable != nullptr) {
    *drawable = true;
    for (const char* library : kDrawingLibraries) *drawable = *drawable && CanLoad(library);
  }
  struct utsname name {};
  return Fault(uname(&name) == 0 ? name.release : nullptr, &CanLoad);
}

int RefuseToRun(const std::string& fault, bool display) {
  const std::string text = Std(Downloader::GetLocalizedString("SystemRequired"));
  std::fprintf(stderr, "downloader: %s (%s)\n", text.c_str(), fault.c_str());
  std::string error;
  if (display && UI::Application::Initialize(UI::BackendKind::Display, &error)) {
    UI::Alert alert;
    alert.SetStyle(UI::AlertStyle::Critical);
    alert.SetMessageText(text);
    alert.SetInformativeText(fault);
    alert.RunModal();
  }
  return DownloaderController::kExitStartupFailed;
}

void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace DownloaderRequirements
