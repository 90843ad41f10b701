/*
 * Downloads the server configuration into memory and replaces the local copy once the transfer has
 * finished in full. StartServerConfigFetch creates a fetch object that collects the data, settles
 * the outcome in OnComplete, deletes itself and then reports to the caller's function. A failed or
 * oversized download leaves the old file alone, while a "not found" answer deletes it.
 * LoadServerConfig reads the stored copy back.
 */
#include "Downloader/ServerConfigFetch.h"

#include "Downloader/ReplaceFile.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/URL/URL.h"

namespace Downloader {

using Text = Quorvane::STL::String;

namespace {

class ServerConfigFetch : public Quorvane::URL::DownloadCallback {
 public:
  // Being noexcept, it may return null; the new expression then skips the constructor and yields
  // null, which StartServerConfigFetch tests for.
  static void* operator new(size_t size) noexcept {
    return Quorvane::Memory::AllocateTagged(size, 0, __FILE__, __LINE__, "ServerConfigFetch");
  }
  static void operator delete(void* pointer) {
    Quorvane::Memory::FreeTagged(pointer, 0, __FILE__, __LINE__, "ServerConfigFetch");
  }

  ServerConfigFetch(const char* localPath, ServerConfigDone done, void* context, uint32_t timeoutMs)
      : localPath_(localPath), done_(done), context_(context), timeoutMs_(timeoutMs) {}

  uint32_t GetTimeoutMs() override { return timeoutMs_; }

  void OnContentLength(int64_t length) override {
    if (length > static_cast<int64_t>(kServerConfigMaxBytes)) tooLarge_ = true;
  }

  bool OnData(const void* bytes, uint32_t count) override {
    // body_ never grows past the limit, so the subtraction can't wrap. This check also covers
    // servers that announce no length or a wrong one.
    if (tooLarge_ || count > kServerConfigMaxBytes - body_.size()) {
      tooLarge_ = true;
      return false;
    }
    body_.append(static_cast<const char*>(bytes), count);
    return true;
  }

  void OnComplete(int32_t result) override {
    ServerConfigOutcome outcome = ServerConfigOutcome::kKept;
    if (result == Quorvane::URL::kResultFinished && !tooLarge_) {
      if (ReplaceFileContents(localPath_, body_)) outcome = ServerConfigOutcome::kStored;
    } else if (result == Quorvane::URL::kResultNotFound) {
      Quorvane::File::Delete(localPath_.c_str());
      outcome = ServerConfigOutcome::kRemoved;
    }
    // Copied out first, because the members are gone after the delete.
    const ServerConfigDone done = done_;
    void* const context = context_;
    delete this;
    if (done != nullptr) done(outcome, context);
  }

 private:
  const Text localPath_;
  const ServerConfigDone done_;
  void* const context_;
  const uint32_t timeoutMs_;
  Text body_;
  bool tooLarge_ = false;
};

}  // namespace

// On true, done is called later if given, and fetch may already be freed. On false, done is not
// called from here.
bool StartServerConfigFetch(const char* url, const char* localPath, ServerConfigDone done, void* context,
                            uint32_t timeoutMs) {
  if (url == nullptr || localPath == nullptr || localPath[0] == '\0') return false;
  auto* fetch = new ServerConfigFetch(localPath, done, context, timeoutMs);
  if (fetch == nullptr) return false;
  // An asynchronous transfer always ends in OnComplete, which frees the fetch.
  if (Quorvane::URL::Download(url, fetch)) return true;
  delete fetch;
  return false;
}

bool LoadServerConfig(const char* localPath, IniSettingsMap& map) {
  // Cleared first, so that old settings don't survive a missing file.
  map.clear();
  if (localPath == nullptr || !Quorvane::File::IsPlainFile(localPath)) return false;
  return IniSettings::Read(localPath, map);
}

}  // namespace Downloader
