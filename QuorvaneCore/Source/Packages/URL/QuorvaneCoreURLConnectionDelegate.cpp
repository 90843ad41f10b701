#include "QuorvaneCoreURLConnectionDelegate.h"

#include "Platform/RunLoop/RunLoop.h"
#include "Platform/URL/URLConnection.h"
#include "Quorvane/Sys/Memory.h"

namespace Quorvane::URL {
namespace {

// How often a running transfer asks ShouldStop when no bytes arrive to ask it on.
constexpr uint32_t kStopCheckMs = 100;

}  // namespace

void* QuorvaneCoreURLConnectionDelegate::operator new(size_t size) noexcept {
  return Memory::AllocateTagged(size, 0, __FILE__, __LINE__, "URLConnectionDelegate");
}

void QuorvaneCoreURLConnectionDelegate::operator delete(void* pointer) {
  Memory::FreeTagged(pointer, 0, __FILE__, __LINE__, "URLConnectionDelegate");
}

QuorvaneCoreURLConnectionDelegate::QuorvaneCoreURLConnectionDelegate(DownloadCallback* callback,
                                                                     const RangeExpectation& range)
    : callback_(callback), range_(range) {}

QuorvaneCoreURLConnectionDelegate::~QuorvaneCoreURLConnectionDelegate() {
  if (stopCheck_ != 0) Platform::RunLoop::Main().CancelTimer(stopCheck_);
}

void QuorvaneCoreURLConnectionDelegate::ConnectOnMainThread(const Platform::URLRequest& request) {
  if (callback_->ShouldStop()) {
    Finish(nullptr, kResultStopped);
    return;
  }
  connection_ = Platform::URLConnection::Start(request, this, Platform::RunLoop::Main());
  if (!connection_) {
    Finish(nullptr, kResultFailed);
    return;
  }
  // In every mode, as transfers run in every mode.
  stopCheck_ = Platform::RunLoop::Main().AddTimer(kStopCheckMs, [this] { CheckStop(); }, kStopCheckMs,
                                                  Platform::RunLoopModes::Common());
}

void QuorvaneCoreURLConnectionDelegate::CheckStop() {
  // A timer task never runs inside a curl callback, so the connection can go at once.
  if (connection_ && callback_->ShouldStop()) Finish(connection_, kResultStopped);
}

void QuorvaneCoreURLConnectionDelegate::Finish(Platform::URLConnection* cancel, int32_t result) {
  if (cancel) cancel->Cancel();
  DownloadCallback* callback = callback_;
  delete this;
  // The last call: the callback's owner may free it from here.
  callback->OnComplete(result);
}

void QuorvaneCoreURLConnectionDelegate::DidReceiveResponse(Platform::URLConnection& connection,
                                                           const Platform::URLResponse& response) {
  if (!HandleResponseForRange(response, callback_, range_, &bodyLimit_)) {
    // OnComplete was called already.
    connection.Cancel();
    delete this;
  }
}

void QuorvaneCoreURLConnectionDelegate::DidReceiveData(Platform::URLConnection& connection, const char* bytes,
                                                       size_t count) {
  receivedData_ = true;
  // More than the range holds, or a block too large to pass on: fail rather than pass it.
  if (count > UINT32_MAX || count > bodyLimit_ - delivered_) {
    Finish(&connection, kResultFailed);
    return;
  }
  delivered_ += count;
  const bool accepted = callback_->OnData(bytes, static_cast<uint32_t>(count));
  if (callback_->ShouldStop())
    Finish(&connection, kResultStopped);
  else if (!accepted)
    Finish(&connection, kResultRefused);
}

void QuorvaneCoreURLConnectionDelegate::DidFailWithError(Platform::URLConnection&, const Platform::URLError&) {
  Finish(nullptr, kResultFailed);
}

void QuorvaneCoreURLConnectionDelegate::DidFinishLoading(Platform::URLConnection&) {
  // A ranged body shorter than its Content-Range is not the bytes asked for.
  if (bodyLimit_ != kNoBodyLimit && delivered_ != bodyLimit_) {
    Finish(nullptr, kResultFailed);
    return;
  }
  Finish(nullptr, kResultFinished);
}

}  // namespace Quorvane::URL
