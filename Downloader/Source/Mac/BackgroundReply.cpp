/*
 * Gathers a web reply: its date header, which decides whether the cached file still serves, and
 * its body, which is parsed at the end.
 */
#include "DownloaderApp/BackgroundReply.h"

#include <sys/stat.h>

#include "Quorvane/Sys/String.h"

namespace DownloaderApp {

bool BackgroundReply::IsDateHeader(const char* name) { return Quorvane::String::EqualNoCase(name, "Last-Modified"); }

// True just for the first date header, so the caller acts on it once.
bool BackgroundReply::OnHeader(const char* name, const char* value) {
  if (answered_ || !IsDateHeader(name)) return false;
  answered_ = true;
  date_ = value != nullptr ? value : "";
  return true;
}

// An empty date matches nothing, even an empty stored one.
bool BackgroundReply::CacheServes(const std::string* storedDate, const std::string& cachePath) const {
  struct stat info {};
  return storedDate != nullptr && !date_.empty() && *storedDate == date_ && !cachePath.empty() &&
         stat(cachePath.c_str(), &info) == 0;
}

void BackgroundReply::StartBody() {
  body_.clear();
  tooLarge_ = false;
}

bool BackgroundReply::Append(const char* bytes, size_t length) {
  // Checked before appending, so the body stays within kMaxBody.
  if (body_.size() + length > kMaxBody) {
    tooLarge_ = true;
    return false;
  }
  body_.append(bytes, length);
  return true;
}

bool BackgroundReply::Finish(int status, Downloader::ResponseInfo* info) const {
  return status == 0 && !tooLarge_ && Downloader::ParseMetainfo(reinterpret_cast<const uint8_t*>(body_.data()), body_.size(), info);
}

}  // namespace DownloaderApp
