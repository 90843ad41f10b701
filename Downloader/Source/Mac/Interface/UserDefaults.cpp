/*
 * Keeps string settings in memory and in a text file of "key=value" lines. The file is read once,
 * when the object is made; setters change only memory until Synchronize replaces the whole file.
 * Lookups try the set values first, then the registered defaults, which are not written out.
 * Integers and booleans are stored as text through the string methods, which take mutex_ for them.
 */
#include "DownloaderInterface/UserDefaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Quorvane/Sys/System.h"

namespace DownloaderInterface {

namespace {

constexpr size_t kMaxFileSize = 1 << 20;  // a defaults file is a few lines

// Keys and values are written one pair a line, "key=value", with "\\", "\n" and "=" escaped in
// the key and "\\" and "\n" in the value.
std::string Escape(const std::string& text, bool key) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (key && c == '=') {
      // Written as a letter, so no bare "=" is left in a key: key "a=b" with value "x=y" is saved
      // as "a\eb=x=y".
      out += "\\e";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the end stays. After any other, "n" and "e" are decoded and other
    // characters stand for themselves.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' ? '\n' : next == 'e' ? '=' : next;
  }
  return out;
}

}  // namespace

UserDefaults& UserDefaults::Standard() {
  // Made on first use and never deleted, so it can still be used while other static objects are
  // destroyed at exit.
  static UserDefaults* standard = [] {
    char folder[1024] = {};
    std::string path = "DownloaderDefaults.txt";
    // Without the shared folder, the bare file name is relative to the working directory.
    if (Quorvane::System::GetSharedDataFolder(folder, sizeof folder)) path = std::string(folder) + "/" + path;
    return new UserDefaults(path);
  }();
  return *standard;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { Load(); }

void UserDefaults::Load() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::string line;
  size_t total = 0;
  while (std::getline(in, line)) {
    total += line.size() + 1;
    if (total > kMaxFileSize) break;  // not ours: what was read so far stands
    // The first unescaped "=" ends the key.
    size_t at = std::string::npos;
    for (size_t i = 0; i < line.size(); ++i) {
      // The character after a backslash is passed over, so it cannot be taken for the separator.
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '=') {
        at = i;
        break;
      }
    }
    // Lines with no separator or an empty key are skipped; for a repeated key the last line wins.
    if (at == std::string::npos || at == 0) continue;
    values_[Unescape(line.substr(0, at))] = Unescape(line.substr(at + 1));
  }
}

void UserDefaults::RegisterDefaults(const std::map<std::string, std::string>& values) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : values) registered_[key] = value;
}

std::optional<std::string> UserDefaults::String(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return std::nullopt;
}

// A missing key gives 0, as does text that does not start with a number; "12abc" gives 12.
int64_t UserDefaults::Integer(const std::string& key) const {
  const auto value = String(key);
  if (!value) return 0;
  if (*value == "YES") return 1;
  if (*value == "NO") return 0;
  return std::strtoll(value->c_str(), nullptr, 10);
}

bool UserDefaults::Bool(const std::string& key) const { return Integer(key) != 0; }

void UserDefaults::SetString(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  values_[key] = value;
}

void UserDefaults::SetInteger(const std::string& key, int64_t value) { SetString(key, std::to_string(value)); }

void UserDefaults::SetBool(const std::string& key, bool value) { SetString(key, value ? "YES" : "NO"); }

// Only the set value goes; a registered default for the key shows through again.
void UserDefaults::Remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
}

bool UserDefaults::Synchronize() {
  std::string text;
  {
    // The text is built under the lock, and the slow file work runs without it.
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : values_) text += Escape(key, true) + "=" + Escape(value, false) + "\n";
  }
  // Written beside the target and renamed over it, so a failed write leaves the old file whole.
  // The process id keeps two processes off the same temporary file.
  const std::string temporary = path_ + ".tmp" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool ok = written == text.size() && fsync(fd) == 0;
  // close comes first in the condition, so the descriptor is released even when writing failed.
  // The rename runs only once all bytes are written and synced.
  if (close(fd) != 0 || !ok || std::rename(temporary.c_str(), path_.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace DownloaderInterface
