/*
 * Walks a folder tree and loads each regular file whose extension is exactly ".cpp" or ".h".
 */
#include "support/SourceFiles.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace QuorvaneTest {

std::vector<std::pair<std::string, std::string>> ReadSourceFiles(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  // Throws filesystem_error when the folder cannot be opened, so a wrong path does not pass for an
  // empty tree.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    files.emplace_back(entry.path().string(), text.str());
  }
  return files;
}

}  // namespace QuorvaneTest
