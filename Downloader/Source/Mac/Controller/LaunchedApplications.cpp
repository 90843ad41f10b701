/*
 * Walks /proc and lists this user's processes that run from inside an application bundle, with
 * bundle path, identifier and process id. The path comes from the process's exe link; the
 * identifier comes from a plain text search of the bundle's Info.plist. A process whose entry or
 * link cannot be read is left out, and nothing is kept between calls.
 */
#include "LaunchedApplications.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

namespace {

constexpr size_t kMaxPlist = 256 * 1024;

std::string ReadSmallFile(const std::string& path) {
  struct stat info {};
  // A missing, irregular or oversized file reads as empty text, which later gives an empty
  // identifier.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > kMaxPlist) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string BundleIdentifierOf(const std::string& plist) {
  const size_t key = plist.find("<key>CFBundleIdentifier</key>");
  if (key == std::string::npos) return {};
  const size_t open = plist.find("<string>", key);
  if (open == std::string::npos) return {};
  // 8 is the length of the opening string tag.
  const size_t start = open + 8;
  const size_t close = plist.find("</string>", start);
  if (close == std::string::npos) return {};
  std::string id = plist.substr(start, close - start);
  while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
  while (!id.empty() && std::isspace(static_cast<unsigned char>(id.front()))) id.erase(0, 1);
  return id;
}

std::vector<LaunchedApplication> LaunchedApplications() {
  std::vector<LaunchedApplication> found;
  std::map<std::string, std::string> identifiers;  // bundle -> identifier, read once per walk
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  const uid_t me = getuid();
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only wholly numeric names are processes: "self" gives 0 and "12x" stops at the x.
    if (pid <= 0 || *end != '\0') continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    struct stat info {};
    if (stat(base.c_str(), &info) != 0 || info.st_uid != me) continue;
    char exe[4096];
    // readlink writes no terminating zero, so n alone bounds the text.
    const ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0) continue;
    std::string program(exe, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (program.size() > deleted.size() && program.compare(program.size() - deleted.size(), deleted.size(), deleted) == 0) continue;
    const size_t at = program.rfind(".app/Contents/MacOS/");
    if (at == std::string::npos) continue;
    LaunchedApplication app;
    // Adding 4 keeps ".app": "/opt/X.app/Contents/MacOS/X" gives "/opt/X.app". In nested bundles
    // rfind picks the innermost.
    app.bundle = program.substr(0, at + 4);
    app.pid = static_cast<int>(pid);
    auto known = identifiers.find(app.bundle);
    if (known == identifiers.end()) {
      known = identifiers.emplace(app.bundle, BundleIdentifierOf(ReadSmallFile(app.bundle + "/Contents/Info.plist"))).first;
    }
    app.identifier = known->second;
    found.push_back(std::move(app));
  }
  closedir(proc);
  return found;
}
