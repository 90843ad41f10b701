#include "Platform/URL/URLConnection.h"

#include "CurlEasySetup.h"
#include "CurlGlobal.h"
#include "IdleWatch.h"
#include "ResponseHeadReader.h"

namespace Platform {

URLConnection* URLConnection::Start(const URLRequest& request, URLConnectionDelegate* delegate, RunLoop& loop) {
  EnsureCurlGlobal();
  auto* connection = new URLConnection(loop, delegate);
  if (!connection->easy_) {
    delete connection;
    return nullptr;
  }
  CURL* easy = connection->easy_;
  connection->headers_ = SetUpEasy(easy, request);
  connection->idle_->Attach(easy, request.timeoutMs);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &URLConnection::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, connection);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &URLConnection::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, connection);
  // POSTFIELDS points into the caller's request: take a copy that lives with the handle.
  if (request.method == "POST") curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  if (!loop.AddTransfer(easy, connection)) {
    delete connection;
    return nullptr;
  }
  connection->added_ = true;
  return connection;
}

URLConnection::URLConnection(RunLoop& loop, URLConnectionDelegate* delegate)
    : loop_(loop), delegate_(delegate), easy_(curl_easy_init()), head_(new ResponseHeadReader()), idle_(new IdleWatch()) {}

URLConnection::~URLConnection() {
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(headers_);
  delete head_;
  delete idle_;
}

void URLConnection::Cancel() {
  delegate_ = nullptr;
  // Inside a curl callback the handle cannot leave the multi: the callback refuses the bytes,
  // curl ends the transfer, and TransferDone frees the connection.
  if (loop_.InTransferCallback()) return;
  if (added_) loop_.RemoveTransfer(easy_);
  delete this;
}

bool URLConnection::DeliverHead() {
  if (delegate_) delegate_->DidReceiveResponse(*this, head_->Response());
  return delegate_ != nullptr;
}

size_t URLConnection::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* connection = static_cast<URLConnection*>(self);
  const size_t bytes = size * count;
  if (!connection->delegate_) return 0;
  if (connection->head_->Feed(data, bytes) && !connection->DeliverHead()) return 0;
  return bytes;
}

size_t URLConnection::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* connection = static_cast<URLConnection*>(self);
  const size_t bytes = size * count;
  if (!connection->delegate_) return CURL_WRITEFUNC_ERROR;
  if (!connection->head_->Complete()) return CURL_WRITEFUNC_ERROR;  // body without a final head
  connection->delegate_->DidReceiveData(*connection, data, bytes);
  return connection->delegate_ ? bytes : CURL_WRITEFUNC_ERROR;
}

void URLConnection::TransferDone(CURLcode result) {
  added_ = false;
  URLConnectionDelegate* delegate = delegate_;
  delegate_ = nullptr;
  if (delegate) {
    // A reply without a body (HEAD, 304) has its head only now if curl gave no empty line.
    if (result == CURLE_OK && !head_->Complete()) {
      URLError error{CURLE_WEIRD_SERVER_REPLY, "no reply head"};
      delegate->DidFailWithError(*this, error);
    } else if (result == CURLE_OK) {
      delegate->DidFinishLoading(*this);
    } else {
      URLError error{static_cast<int>(result), curl_easy_strerror(result)};
      delegate->DidFailWithError(*this, error);
    }
  }
  delete this;
}

}  // namespace Platform
