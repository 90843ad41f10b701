// What the background server answers about the next patch's metainfo file: the check's date
// (its "Last-Modified" header), whether the cached copy still serves, and the body of a new copy,
// which must be a metainfo file of at most 16 MB.
#pragma once

#include <cstddef>
#include <string>

#include "Downloader/ResponseInfo.h"

namespace DownloaderApp {

class BackgroundReply {
 public:
  static constexpr size_t kMaxBody = 16u << 20;

  static bool IsDateHeader(const char* name);
  // A header of the check's reply; true when it is the date, and the first one.
  bool OnHeader(const char* name, const char* value);
  // The check's reply ended: without a date it counts as a changed file.
  bool Answered() const { return answered_; }
  const std::string& Date() const { return date_; }
  // The cached copy serves when the server gave a date, it is the one stored with the copy (null:
  // none stored) and the copy is there.
  bool CacheServes(const std::string* storedDate, const std::string& cachePath) const;

  void StartBody();
  // Bytes of the new copy; false once they would pass kMaxBody.
  bool Append(const char* bytes, size_t length);
  // The transfer of the new copy ended with the status: the copy read into *info, or false.
  bool Finish(int status, Downloader::ResponseInfo* info) const;
  bool TooLarge() const { return tooLarge_; }
  const std::string& Body() const { return body_; }
  void ClearBody() { body_.clear(); }

 private:
  bool answered_ = false;
  std::string date_;
  std::string body_;
  bool tooLarge_ = false;
};

}  // namespace DownloaderApp
