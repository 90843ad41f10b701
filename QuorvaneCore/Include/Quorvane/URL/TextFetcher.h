// A synchronous GET that collects the reply as text (at most Quorvane::URL::kMaxTextBody bytes)
// and signals an event when it is over. A 204 reply leaves the text empty.
#pragma once

#include <cstdint>
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/URL/DownloadCallback.h"

namespace Glint {

class TextFetcher : public Quorvane::URL::DownloadCallback {
 public:
  // event: signalled by OnComplete; may be null, not owned. waitMs: for the creator's wait.
  TextFetcher(const char* url, Quorvane::Thread::Event* event, uint32_t waitMs);
  ~TextFetcher() override;

  void OnStatusCode(int32_t status) override;
  bool IsSynchronous() override;
  bool OnData(const void* bytes, uint32_t count) override;
  void OnComplete(int32_t result) override;
  virtual uint32_t GetWaitMs();

  const Quorvane::STL::String& GetURL() const { return url_; }
  const Quorvane::STL::String& GetText() const { return text_; }
  int32_t GetStatus() const { return status_; }
  // The result OnComplete got; -1 until then.
  int32_t GetResult() const { return result_; }

 private:
  Quorvane::STL::String url_;
  Quorvane::STL::String text_;
  Quorvane::Thread::Event* event_;
  int32_t status_ = 0;
  uint32_t waitMs_;
  int32_t result_ = -1;
};

}  // namespace Glint
