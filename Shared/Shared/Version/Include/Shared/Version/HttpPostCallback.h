// One synchronous HTTP POST of a text body, collecting the reply in memory and signalling an event
// when the transfer completes.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/URL/DownloadCallback.h"

namespace Version {

class HttpPostCallback : public Quorvane::URL::DownloadCallback {
 public:
  // Replies are kept up to this size; the rest of a larger one is dropped and the reply marked.
  static constexpr uint32_t kMaxReplyBytes = 1u << 20;

  HttpPostCallback(const char* body, uint32_t replyCapacity);
  ~HttpPostCallback() override;
  HttpPostCallback(const HttpPostCallback&) = delete;
  HttpPostCallback& operator=(const HttpPostCallback&) = delete;

  bool WantsBody() override { return true; }
  uint32_t GetTimeoutMs() override { return static_cast<uint32_t>(timeoutMs_); }
  bool IsSynchronous() override { return true; }
  const char* GetPostBody() override { return body_.c_str(); }
  bool OnData(const void* bytes, uint32_t count) override;
  void OnComplete(int32_t result) override;

  virtual void SetTimeoutMs(int32_t milliseconds) { timeoutMs_ = milliseconds; }
  virtual const char* ContentType() { return "text/html"; }

  // Empties the reply before another attempt.
  void Reset();
  void WaitForCompletion() { Quorvane::Thread::EventWait(&completed_); }

  const Quorvane::STL::String& Reply() const { return reply_; }
  int32_t Received() const { return received_; }
  int32_t Result() const { return result_; }
  bool ReplyCut() const { return replyCut_; }

  static void* operator new(size_t size) { return QV_ALLOC(size); }
  static void operator delete(void* pointer) { QV_FREE(pointer); }

 private:
  Quorvane::Thread::Event completed_;
  Quorvane::STL::String reply_;
  int32_t received_ = 0;
  int32_t result_ = 0;
  int32_t timeoutMs_ = 3000;
  Quorvane::STL::String body_;
  bool replyCut_ = false;
};

}  // namespace Version
