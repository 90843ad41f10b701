// The per-user data folder of the system: ${XDG_DATA_HOME:-~/.local/share}/Quorvane.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"

namespace Quorvane::System {

namespace {

constexpr size_t kMaxPath = 1024;

// The home folder from the environment, else from the user database.
bool HomeFolder(char* out, size_t size) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return String::Copy(out, home, size) + 1 < size;
  char scratch[4096];
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr) return false;
  if (entry.pw_dir == nullptr || entry.pw_dir[0] != '/') return false;
  return String::Copy(out, entry.pw_dir, size) + 1 < size;
}

// Creates each missing folder of the path, private to the user as the XDG rules ask.
bool MakeFolders(char* path) {
  for (char* slash = std::strchr(path + 1, '/');; slash = std::strchr(slash + 1, '/')) {
    if (slash != nullptr) *slash = '\0';
    bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
    if (slash != nullptr) *slash = '/';
    if (!made) return false;
    if (slash == nullptr || slash[1] == '\0') return true;
  }
}

}  // namespace

bool GetSharedDataFolder(char* out, int size) {
  if (out == nullptr || size < static_cast<int>(kMaxPath)) return false;
  char path[kMaxPath];
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') {
    if (String::Copy(path, data, sizeof path) + 1 >= sizeof path) return false;
  } else {
    if (!HomeFolder(path, sizeof path)) return false;
    if (String::Append(path, "/.local/share", sizeof path) + 1 >= sizeof path) return false;
  }
  size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
  if (String::Append(path, "/Quorvane", sizeof path) + 1 >= sizeof path) return false;
  if (!MakeFolders(path)) return false;
  String::Copy(out, path, static_cast<size_t>(size));
  return true;
}

}  // namespace Quorvane::System
