/*
 * Finds a mounted volume by walking the process's mount table and returns its folder with a
 * trailing slash, or an empty text when none fits. A mount fits when the last part of its folder
 * is the wanted name and the check file exists below it; the first such line wins.
 */
#include "Repack/MediaVolume.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

using Text = Quorvane::STL::String;

// The kernel writes space, tab, newline and backslash in mount folders as three octal digits.
Text Unescape(const char* field, size_t length) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  Text out;
  for (size_t i = 0; i < length; ++i) {
    // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space; a backslash without three octal digits after it
    // is kept as it stands.
    if (field[i] == '\\' && i + 3 < length && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The fifth field of a mountinfo line: the mount folder.
bool MountFolder(const char* line, Text* folder) {
  const char* at = line;
  for (int field = 0; field < 4; ++field) {
    at = std::strchr(at, ' ');
    if (at == nullptr) return false;
    ++at;
  }
  const char* end = std::strchr(at, ' ');
  if (end == nullptr) return false;
  *folder = Unescape(at, static_cast<size_t>(end - at));
  return !folder->empty();
}

// "/media/disk/" gives "disk"; the root "/" gives an empty text, so it matches no volume name.
Text LastPart(const Text& folder) {
  size_t end = folder.size();
  while (end > 1 && folder[end - 1] == '/') --end;
  const size_t slash = folder.rfind('/', end - 1);
  return slash == Text::npos ? folder.substr(0, end) : folder.substr(slash + 1, end - slash - 1);
}

}  // namespace

Text FindMountedVolume(const char* volumeName, const char* checkFile) {
  FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
  if (mounts == nullptr) return Text();
  Text found;
  char line[4096];
  while (found.empty() && std::fgets(line, sizeof line, mounts) != nullptr) {
    Text folder;
    if (!MountFolder(line, &folder)) continue;
    // A null or empty name lets every mount folder through to the check file.
    if (volumeName != nullptr && *volumeName != '\0' && LastPart(folder) != volumeName) continue;
    Text withSlash = folder;
    if (withSlash.back() != '/') withSlash.push_back('/');
    Text check = withSlash;
    // The leading slash is dropped because withSlash already ends in one; without a check file the
    // folder itself is tested.
    if (checkFile != nullptr) check += checkFile[0] == '/' ? checkFile + 1 : checkFile;
    struct stat info;
    if (::stat(check.c_str(), &info) == 0) found = withSlash;
  }
  std::fclose(mounts);
  return found;
}
