#include "Platform/URL/URLSynchronous.h"

#include <curl/curl.h>

#include "CurlEasySetup.h"
#include "IdleWatch.h"
#include "Platform/URL/CurlGlobal.h"
#include "ResponseHeadReader.h"

namespace Platform {
namespace {

// One handle per thread, kept for the thread's life: its connection cache gives keep-alive.
class ThreadHandle {
 public:
  ThreadHandle() {
    EnsureCurlGlobal();
    easy_ = curl_easy_init();
  }
  ~ThreadHandle() {
    if (easy_) curl_easy_cleanup(easy_);
  }
  CURL* Get() { return easy_; }

 private:
  CURL* easy_ = nullptr;
};

struct Collector {
  ResponseHeadReader head;
  std::string* body;
  size_t cap;
  const BodyGrowth* onGrowth;
  bool overCap = false;
};

size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  static_cast<Collector*>(user)->head.Feed(data, size * count);
  return size * count;
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  const size_t bytes = size * count;
  if (!collector->head.Complete()) return CURL_WRITEFUNC_ERROR;
  if (bytes > collector->cap - collector->body->size()) {
    collector->overCap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  collector->body->append(data, bytes);
  if (collector->onGrowth && *collector->onGrowth) (*collector->onGrowth)(collector->body->data(), collector->body->size());
  return bytes;
}

}  // namespace

SynchronousResult SendSynchronousRequest(const URLRequest& request, size_t bodyCap, URLResponse* response,
                                         std::string* body, URLError* error, const BodyGrowth* onGrowth) {
  thread_local ThreadHandle handle;
  CURL* easy = handle.Get();
  body->clear();
  if (!easy) {
    *error = URLError{CURLE_FAILED_INIT, "no curl handle"};
    return SynchronousResult::Failed;
  }
  curl_easy_reset(easy);  // options go, the connection cache stays
  Collector collector{ResponseHeadReader(), body, bodyCap, onGrowth};
  curl_slist* headers = SetUpEasy(easy, request);
  IdleWatch idle;
  idle.Attach(easy, request.timeoutMs);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &collector);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &collector);
  CURLcode result = curl_easy_perform(easy);
  curl_slist_free_all(headers);
  if (collector.overCap) {
    *error = URLError{CURLE_FILESIZE_EXCEEDED, "reply body over its cap"};
    body->clear();
    return SynchronousResult::BodyTooLarge;
  }
  if (result != CURLE_OK || !collector.head.Complete()) {
    *error = result != CURLE_OK ? URLError{static_cast<int>(result), curl_easy_strerror(result)}
                                : URLError{CURLE_WEIRD_SERVER_REPLY, "no reply head"};
    body->clear();
    return SynchronousResult::Failed;
  }
  *response = collector.head.Response();
  return SynchronousResult::Completed;
}

}  // namespace Platform
