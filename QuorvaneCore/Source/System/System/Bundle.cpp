#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"

namespace Quorvane::System {

namespace {

constexpr char kBundleExecutableFolder[] = "/Contents/MacOS";
constexpr size_t kBundleExecutableFolderLength = sizeof kBundleExecutableFolder - 1;

struct MainBundle {
  char path[PATH_MAX + 1] = {};
  bool valid = false;
};

void FindMainBundle(MainBundle& bundle) {
  char executable[PATH_MAX + 1];
  const ssize_t length = readlink("/proc/self/exe", executable, PATH_MAX);
  if (length <= 0) return;
  executable[length] = '\0';
  char* slash = std::strrchr(executable, '/');
  if (slash == nullptr) return;
  slash[slash == executable ? 1 : 0] = '\0';  // the folder of the executable
  const size_t folderLength = std::strlen(executable);
  if (folderLength > kBundleExecutableFolderLength &&
      std::strcmp(executable + folderLength - kBundleExecutableFolderLength, kBundleExecutableFolder) == 0) {
    const size_t bundleLength = folderLength - kBundleExecutableFolderLength;
    // "X.app" with a name before the extension.
    if (bundleLength > 5 && strncasecmp(executable + bundleLength - 4, ".app", 4) == 0 &&
        executable[bundleLength - 5] != '/') {
      executable[bundleLength] = '\0';
    }
  }
  String::Copy(bundle.path, executable, sizeof bundle.path);
  bundle.valid = true;
}

const MainBundle& GetMainBundle() {
  static MainBundle bundle;
  static std::once_flag found;
  std::call_once(found, [] { FindMainBundle(bundle); });
  return bundle;
}

}  // namespace

bool GetBundlePath(char* out, int size) {
  if (out == nullptr || size <= 0) return false;
  const MainBundle& bundle = GetMainBundle();
  // A cut path would name another folder.
  if (!bundle.valid || std::strlen(bundle.path) >= static_cast<size_t>(size)) return false;
  String::Copy(out, bundle.path, static_cast<size_t>(size));
  return true;
}

bool GetApplicationDirectory(char* out, int size) {
  if (out == nullptr || size <= 0) return false;
  Memory::ScopedBuffer scratch(static_cast<size_t>(size));
  auto* bundle = static_cast<char*>(scratch.Get());
  if (!GetBundlePath(bundle, size)) return false;
  String::SplitPath(bundle, out, size, nullptr, 0);
  return true;
}

}  // namespace Quorvane::System
