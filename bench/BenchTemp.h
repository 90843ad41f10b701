// Temporary folders for benchmarks: under $TMPDIR (else /tmp), removed with all they hold.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace QuorvaneBench {

// A new private folder named prefix-XXXXXX in base (empty: $TMPDIR, else /tmp); ends the program
// when none can be made.
inline std::string MakeTempFolder(const std::string& prefix, std::string base = "") {
  if (base.empty()) {
    const char* variable = std::getenv("TMPDIR");
    base = variable != nullptr && *variable != '\0' ? variable : "/tmp";
  }
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror(("cannot make a folder like " + pattern).c_str());
    std::exit(1);
  }
  return pattern;
}

// A folder that goes, with what it holds, when the object does.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix, const std::string& base = "") : path_(MakeTempFolder(prefix, base)) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace QuorvaneBench
