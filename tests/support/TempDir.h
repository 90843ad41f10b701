// A private temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace QuorvaneTest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command line built by the test itself (never from outside input); returns its
// standard output, and its exit status through status when given.
std::string RunCommand(const std::string& command, int* status = nullptr);
bool HaveTool(const std::string& name);

// The "\" form the installer's paths take.
std::string Backslashed(std::string path);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);

}  // namespace QuorvaneTest
