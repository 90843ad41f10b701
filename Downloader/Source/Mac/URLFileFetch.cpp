/*
 * Fetches a URL into memory up to a byte cap, then replaces a local file with the body. One heap
 * record goes through the transfer as its user data: the header check and the body callback both
 * mark it as cut, and the closing data call picks the outcome, frees the record and reports. When
 * the download does not start, the record is freed at once and the done callback is not called
 * from here.
 */
#include "DownloaderApp/URLFileFetch.h"

#include <strings.h>

#include <cstdlib>

#include "Downloader/ReplaceFile.h"
#include "DownloaderApp/URLDownload.h"
#include "Quorvane/Sys/File.h"

namespace {

struct FileFetch {
  Quorvane::STL::String localPath;
  uint32_t cap = 0;
  URLFileDone done = nullptr;
  void* context = nullptr;
  Quorvane::STL::String body;
  bool cut = false;  // over the cap
};

bool OnData(void* userData, const char* bytes, size_t length, int done, int status) {
  auto* fetch = static_cast<FileFetch*>(userData);
  if (done == 0) {
    // The body never outgrows the cap, so the subtraction cannot wrap: with a cap of 10 and 8
    // bytes held, 2 more fit and 3 cut the fetch.
    if (length > fetch->cap - fetch->body.size()) {
      fetch->cut = true;
      return false;
    }
    fetch->body.append(bytes != nullptr ? bytes : "", length);
    return true;
  }
  // Stays kKept for a cut body, a failed transfer or a failed replacement.
  URLFileOutcome outcome = URLFileOutcome::kKept;
  if (status == kURLStatusSuccess && !fetch->cut) {
    if (Downloader::ReplaceFileContents(fetch->localPath, fetch->body)) outcome = URLFileOutcome::kStored;
  } else if (status == kURLStatusNotFound) {
    Quorvane::File::Delete(fetch->localPath.c_str());
    outcome = URLFileOutcome::kRemoved;
  }
  // Copied out first, since the record is gone before the callback runs.
  const URLFileDone callback = fetch->done;
  void* const context = fetch->context;
  delete fetch;
  if (callback != nullptr) callback(outcome, context);
  return false;
}

// A stated length over the cap ends the transfer before any of the body comes.
bool OnHeader(void* userData, const char* name, const char* value) {
  auto* fetch = static_cast<FileFetch*>(userData);
  if (strcasecmp(name, "Content-Length") == 0) {
    char* end = nullptr;
    const unsigned long long length = std::strtoull(value, &end, 10);
    if (end != value && length > fetch->cap) {
      fetch->cut = true;
      return false;
    }
  }
  return true;
}

}  // namespace

bool StartURLFileFetch(const char* url, const char* localPath, uint32_t cap, URLFileDone done, void* context) {
  if (localPath == nullptr || localPath[0] == '\0') return false;
  auto* fetch = new FileFetch{localPath, cap, done, context, {}, false};
  if (StartURLDownload(url, &OnData, &OnHeader, fetch)) return true;
  delete fetch;
  return false;
}
