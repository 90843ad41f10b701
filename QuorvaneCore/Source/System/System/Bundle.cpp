/*
 * Finds the folder the running program belongs to, through /proc/self/exe and BundleOfExecutable.
 * The search runs once and its result, including a failure, is kept for later calls. GetBundlePath
 * copies that result out, and GetApplicationDirectory takes the folder part of it.
 */
#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "System/BundleLayout.h"

namespace Quorvane::System {

namespace {

struct MainBundle {
  char path[PATH_MAX + 1] = {};
  bool valid = false;
};

void FindMainBundle(MainBundle& bundle) {
  char executable[PATH_MAX + 1];
  // readlink adds no terminator; the array has one byte more than the limit for it.
  const ssize_t length = readlink("/proc/self/exe", executable, PATH_MAX);
  if (length <= 0) return;
  executable[length] = '\0';
  if (!Detail::BundleOfExecutable(executable, bundle.path, sizeof bundle.path)) return;
  if (std::strcmp(bundle.path, executable) == 0) {  // not in a bundle: its folder stands for one
    char* slash = std::strrchr(bundle.path, '/');
    if (slash == nullptr) return;
    // Cutting at the slash turns "/opt/tool/run" into "/opt/tool"; for "/run" the slash itself is
    // kept, giving "/".
    slash[slash == bundle.path ? 1 : 0] = '\0';
  }
  bundle.valid = true;
}

const MainBundle& GetMainBundle() {
  static MainBundle bundle;
  static Thread::OnceFlag found;
  Thread::CallOnce(&found, [](void*) { FindMainBundle(bundle); }, nullptr);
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
  // The scratch is as large as the caller's buffer, so the whole bundle path must fit in size, not
  // just its folder.
  Memory::ScopedBuffer scratch(static_cast<size_t>(size));
  auto* bundle = static_cast<char*>(scratch.Get());
  if (!GetBundlePath(bundle, size)) return false;
  String::SplitPath(bundle, out, size, nullptr, 0);
  return true;
}

}  // namespace Quorvane::System
