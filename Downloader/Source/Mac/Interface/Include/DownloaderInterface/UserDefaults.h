// The downloader's user defaults: named values (texts; numbers and YES/NO read from them) kept in
// one file of the user's data folder, "DownloaderDefaults.txt", over registered defaults that are
// never written. Changes stay in memory until Synchronize, which replaces the file whole (a
// temporary file and a rename), so a crash never leaves half a file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace DownloaderInterface {

class UserDefaults {
 public:
  // The process's defaults, read from the user's data folder at the first call.
  static UserDefaults& Standard();
  // Defaults kept in the file given (for tests and for a second store).
  explicit UserDefaults(std::string path);

  void RegisterDefaults(const std::map<std::string, std::string>& values);
  std::optional<std::string> String(const std::string& key) const;
  // 0 for a missing or non-numeric value; "YES" reads as 1.
  int64_t Integer(const std::string& key) const;
  bool Bool(const std::string& key) const;
  bool Has(const std::string& key) const { return String(key).has_value(); }
  void SetString(const std::string& key, const std::string& value);
  void SetInteger(const std::string& key, int64_t value);
  void SetBool(const std::string& key, bool value);
  void Remove(const std::string& key);
  // Writes the values set (not the registered ones); false when the file cannot be written.
  bool Synchronize();
  const std::string& Path() const { return path_; }

 private:
  void Load();

  std::string path_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> registered_;
};

}  // namespace DownloaderInterface
