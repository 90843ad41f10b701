#include "Platform/URL/URLSynchronous.h"

#include <curl/curl.h>

#include "CurlEasySetup.h"
#include "CurlGlobal.h"
#include "IdleWatch.h"
#include "ResponseHeadReader.h"

namespace Platform {
namespace {

// A fresh easy handle for every request: a handle reused after curl_easy_reset keeps state of its
// last transfer that a malformed reply can leave dangling for the next one. Each is driven by a
// multi handle kept per thread, whose connection cache gives keep-alive from one request to the
// next (and which spares every request the set-up of a multi handle of its own).
class ThreadMulti {
 public:
  ThreadMulti() {
    EnsureCurlGlobal();
    multi_ = curl_multi_init();
  }
  ~ThreadMulti() {
    if (multi_) curl_multi_cleanup(multi_);
  }
  ThreadMulti(const ThreadMulti&) = delete;
  ThreadMulti& operator=(const ThreadMulti&) = delete;

  // The transfer of easy to its end, as curl_easy_perform makes it.
  CURLcode Perform(CURL* easy) {
    if (!multi_ || curl_multi_add_handle(multi_, easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (bool done = false; !done;) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      int queued = 0;
      while (const CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
          done = true;
        }
      }
      // The idle watch and curl's own time-outs end a stalled transfer; the wait only sleeps.
      if (!done && curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
    }
    curl_multi_remove_handle(multi_, easy);
    return result;
  }

 private:
  CURLM* multi_ = nullptr;
};

// Cleans the handle up on every way out.
struct EasyHandle {
  CURL* easy;
  ~EasyHandle() {
    if (easy) curl_easy_cleanup(easy);
  }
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
  thread_local ThreadMulti multi;
  const EasyHandle handle{curl_easy_init()};
  CURL* easy = handle.easy;
  body->clear();
  if (!easy) {
    *error = URLError{CURLE_FAILED_INIT, "no curl handle"};
    return SynchronousResult::Failed;
  }
  Collector collector{ResponseHeadReader(), body, bodyCap, onGrowth};
  curl_slist* headers = SetUpEasy(easy, request);
  IdleWatch idle;
  idle.Attach(easy, request.timeoutMs);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &collector);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &collector);
  CURLcode result = multi.Perform(easy);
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
