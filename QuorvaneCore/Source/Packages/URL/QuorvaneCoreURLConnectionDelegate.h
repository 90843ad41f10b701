// Feeds one asynchronous transfer's connection events to its DownloadCallback on the main loop.
// It owns nothing but itself and deletes itself when the transfer ends, after OnComplete. While
// the transfer runs it asks ShouldStop now and then, so that a transfer whose server has gone
// silent can still be stopped.
#pragma once

#include <cstddef>

#include "Platform/RunLoop/RunLoop.h"

#include "Platform/URL/URLConnectionDelegate.h"
#include "Platform/URL/URLRequest.h"
#include "Quorvane/URL/DownloadCallback.h"
#include "RangeCheck.h"

namespace Quorvane::URL {

class QuorvaneCoreURLConnectionDelegate final : public Platform::URLConnectionDelegate {
 public:
  // Null when memory is exhausted (the new-expression then gives null).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* pointer);

  QuorvaneCoreURLConnectionDelegate(DownloadCallback* callback, const RangeExpectation& range);
  ~QuorvaneCoreURLConnectionDelegate();

  // Main loop only: starts the connection, or ends the transfer with result 1.
  void ConnectOnMainThread(const Platform::URLRequest& request);

  void DidReceiveResponse(Platform::URLConnection& connection, const Platform::URLResponse& response) override;
  void DidReceiveData(Platform::URLConnection& connection, const char* bytes, size_t count) override;
  void DidFailWithError(Platform::URLConnection& connection, const Platform::URLError& error) override;
  void DidFinishLoading(Platform::URLConnection& connection) override;

 private:
  void Finish(Platform::URLConnection* cancel, int32_t result);
  void CheckStop();

  Platform::URLConnection* connection_ = nullptr;  // while the transfer runs
  Platform::RunLoop::TimerId stopCheck_ = 0;

  DownloadCallback* callback_;  // not owned
  bool receivedData_ = false;
  RangeExpectation range_;
  uint64_t bodyLimit_ = kNoBodyLimit;
  uint64_t delivered_ = 0;
};

}  // namespace Quorvane::URL
