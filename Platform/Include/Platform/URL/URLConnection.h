// An asynchronous HTTP transfer scheduled on a run loop (through its curl multi handle). Made and
// used on the loop's thread only. The connection frees itself after its last delegate call, or
// after Cancel.
#pragma once

#include <curl/curl.h>

#include "Platform/RunLoop/RunLoop.h"
#include "Platform/URL/URLConnectionDelegate.h"
#include "Platform/URL/URLRequest.h"

namespace Platform {

class IdleWatch;
class ResponseHeadReader;

class URLConnection : private RunLoopTransfer {
 public:
  // Null when no handle can be made or the loop refuses it (the delegate is then never called).
  static URLConnection* Start(const URLRequest& request, URLConnectionDelegate* delegate, RunLoop& loop);
  // No further delegate calls. Safe from inside a delegate call.
  void Cancel();

 private:
  URLConnection(RunLoop& loop, URLConnectionDelegate* delegate);
  ~URLConnection() override;
  void TransferDone(CURLcode result) override;
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  bool DeliverHead();

  RunLoop& loop_;
  URLConnectionDelegate* delegate_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  ResponseHeadReader* head_ = nullptr;
  IdleWatch* idle_ = nullptr;
  bool added_ = false;
};

}  // namespace Platform
