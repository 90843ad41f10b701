#include "ManifestDownload.h"

#include "HttpCallback.h"
#include "Quorvane/URL/URL.h"

namespace Quorvane::Streaming::Manifests {

namespace {
constexpr int kAttempts = 5;
}

bool DownloadManifestText(const char* url, STL::String* text, int32_t* result) {
  text->clear();
  *result = 0;
  System_Streaming::HttpCallback callback;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    callback.Clear();
    // A synchronous transfer is over when Download returns; the wait only takes its signal.
    if (URL::Download(url, &callback) && callback.WaitForCompletion() && callback.Result() == 0) {
      *text = callback.Reply();
      return true;
    }
    *result = callback.Result();
  }
  text->clear();
  return false;
}

}  // namespace Quorvane::Streaming::Manifests
