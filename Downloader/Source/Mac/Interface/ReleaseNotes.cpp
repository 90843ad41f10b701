/*
 * Decides which URL the release notes pane loads, and reads a small file that holds such a URL.
 * ChooseNotesUrl prefers its first URL over the second, passes on URLs that name no local file,
 * and checks that a local one exists, is a regular file and is not too large. Refusals come back
 * as an empty string or false, and the optional why text can carry the reason.
 */
#include "DownloaderInterface/ReleaseNotes.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace DownloaderInterface {

namespace {

// The local file a URL names, or empty for a URL of another scheme.
std::string LocalFileOf(const std::string& url) {
  if (url.rfind("file://", 0) == 0) {
    std::string path = url.substr(7);
    const size_t query = path.find_first_of("?#");
    if (query != std::string::npos) path.resize(query);
    // Percent escapes, as a browser reads them.
    std::string plain;
    for (size_t i = 0; i < path.size(); ++i) {
      unsigned value = 0;
      // An escape needs two characters after the "%"; a "%" too near the end is kept as it is.
      if (path[i] == '%' && i + 2 < path.size() && std::sscanf(path.c_str() + i + 1, "%2x", &value) == 1) {
        plain += static_cast<char>(value);
        i += 2;
      } else {
        plain += path[i];
      }
    }
    return plain;
  }
  if (!url.empty() && url[0] == '/') return url;
  return std::string();
}

}  // namespace

std::string ChooseNotesUrl(const std::string& notesUrl, const std::string& paneUrl, std::string* why) {
  const std::string url = notesUrl.empty() ? paneUrl : notesUrl;
  if (why != nullptr) why->clear();
  const std::string file = LocalFileOf(url);
  if (file.empty()) return url;
  struct stat info {};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    if (why != nullptr) *why = "the release notes " + file + " cannot be read";
    return std::string();
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxNotesFileSize) {
    if (why != nullptr) {
      *why = "the release notes " + file + " are " + std::to_string(info.st_size >> 20) + " MB, more than release notes can be (" +
             std::to_string(kMaxNotesFileSize >> 20) + " MB); they are not shown";
    }
    return std::string();
  }
  return url[0] == '/' ? "file://" + url : url;
}

// A path that is missing, not a regular file or cannot be opened returns false with why untouched.
// A file of nothing but newlines and spaces returns true with an empty URL.
bool ReadPaneFile(const std::string& path, std::string* url, std::string* why) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<uint64_t>(info.st_size) > kMaxPaneFileSize) {
    if (why != nullptr) *why = path + " is " + std::to_string(info.st_size) + " bytes, too large for the URL it should hold; it is ignored";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  *url = text;
  return true;
}

}  // namespace DownloaderInterface
