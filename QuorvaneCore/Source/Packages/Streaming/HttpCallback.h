// The callback of a manifest download: a synchronous GET that collects the reply text.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/URL/DownloadCallback.h"

namespace System_Streaming {

class HttpCallback : public Quorvane::URL::DownloadCallback {
 public:
  HttpCallback();
  ~HttpCallback() override;
  HttpCallback(const HttpCallback&) = delete;
  HttpCallback& operator=(const HttpCallback&) = delete;

  bool WantsBody() override { return true; }
  uint32_t GetTimeoutMs() override { return static_cast<uint32_t>(timeoutMs_); }
  bool IsSynchronous() override { return true; }
  bool OnData(const void* bytes, uint32_t count) override;
  void OnComplete(int32_t result) override;
  virtual void SetTimeoutMs(int32_t milliseconds) { timeoutMs_ = milliseconds; }

  // Waits (at most the time-out and a little more) for OnComplete; false when it did not come.
  bool WaitForCompletion();
  void Clear();

  const Quorvane::STL::String& Reply() const { return reply_; }
  int32_t Result() const { return result_; }

 private:
  Quorvane::STL::String reply_;
  int32_t total_ = 0;
  int32_t result_ = 0;
  int32_t timeoutMs_ = 3000;
  Quorvane::Thread::Event event_;
};

}  // namespace System_Streaming
