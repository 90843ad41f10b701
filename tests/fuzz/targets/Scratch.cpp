/*
 * Makes one temporary folder per process, points the XDG variables into it and runs each input
 * there. The first call of ScratchFolder() builds the static Folder, and RunInScratch() makes that
 * call before the target runs, so the variables are set by then. After the run it goes back to the
 * previous working folder and empties the scratch folder; the static's destructor removes the
 * folder itself. The file helpers and SplitParts() keep no state.
 */
#include "fuzz/targets/Scratch.h"

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

namespace fs = std::filesystem;

// Entries a target made unwritable (or unreadable) must still go.
void MakeRemovable(const fs::path& folder) {
  std::error_code error;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
  // The iterator enters a folder on increment, after the body has widened its permissions, so a
  // locked folder is opened just before the descent.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    // is_directory() follows links, and so would permissions(): without the link test, a link to a
    // folder elsewhere would change that folder's mode.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
}

// Removes the contents but keeps the folder. If an entry resists, the permissions are widened and
// a second pass tries again; what still resists then stays without an error.
void Empty(const fs::path& folder) {
  std::error_code error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool left = false;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::error_code removal;
      fs::remove_all(it->path(), removal);
      left = left || removal;
    }
    if (!left && !error) return;
    MakeRemovable(folder);
    error.clear();
  }
}

struct Folder {
  Folder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/qvfuzz-XXXXXX";
    // mkdtemp() replaces the X characters inside pattern itself, so pattern names the real folder
    // from here on.
    QV_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    char resolved[PATH_MAX];
    QV_FUZZ_CHECK(realpath(pattern.c_str(), resolved) != nullptr);
    path = resolved;
    // Before anything reads them: the registry emulation, settings and caches live below this
    // folder, never in the user's own.
    setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (path + "/cache").c_str(), 1);
  }
  ~Folder() {
    std::error_code error;
    MakeRemovable(path);
    fs::remove_all(path, error);
  }
  std::string path;
};

}  // namespace

const std::string& ScratchFolder() {
  static const Folder folder;
  return folder.path;
}

std::string ScratchPath(const std::string& name) { return ScratchFolder() + "/" + name; }

int RunInScratch(int (*run)(const uint8_t* data, size_t size), const uint8_t* data, size_t size) {
  char previous[PATH_MAX];
  QV_FUZZ_CHECK(getcwd(previous, sizeof previous) != nullptr);
  QV_FUZZ_CHECK(chdir(ScratchFolder().c_str()) == 0);
  const int result = run(data, size);
  QV_FUZZ_CHECK(chdir(previous) == 0);
  Empty(ScratchFolder());
  return result;
}

bool WriteScratchFile(const std::string& path, std::string_view bytes) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadScratchFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The parts are views into data, valid only as long as it is. There is always at least one, and
// empty parts are kept: "a", two separators and "b" give "a", "" and "b".
std::vector<std::string_view> SplitParts(const uint8_t* data, size_t size) {
  std::vector<std::string_view> parts;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (size_t at; (at = all.find(kPartSeparator, start)) != std::string_view::npos; start = at + 1) {
    parts.push_back(all.substr(start, at - start));
  }
  parts.push_back(all.substr(start));
  return parts;
}

}  // namespace QuorvaneFuzz
