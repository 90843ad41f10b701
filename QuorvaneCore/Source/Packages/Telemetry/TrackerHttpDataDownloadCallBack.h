// The synchronous GET of one announce: collects the reply (which nobody reads) and signals its
// event when the request is over, whatever the result.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/URL/DownloadCallback.h"

namespace Tracker {

class TrackerHttpDataDownloadCallBack : public Quorvane::URL::DownloadCallback {
 public:
  TrackerHttpDataDownloadCallBack();
  ~TrackerHttpDataDownloadCallBack() override;

  bool WantsBody() override;
  uint32_t GetTimeoutMs() override;
  uint32_t GetTotalTimeoutMs() override;
  bool IsSynchronous() override;
  bool OnData(const void* bytes, uint32_t count) override;
  void OnComplete(int32_t result) override;
  virtual void SetTimeoutMs(uint32_t milliseconds);
  // 0: no limit beyond the idle time-out.
  void SetTotalTimeoutMs(uint32_t milliseconds);

  // True when OnComplete ran since the last call (consumes the signal; never blocks: the request
  // is synchronous, so it is over when Download returns).
  bool TakeCompletion();

 private:
  Quorvane::STL::String reply_;
  uint32_t timeoutMs_ = 10000;
  uint32_t totalTimeoutMs_ = 0;
  Quorvane::Thread::Event completion_;
  bool synchronous_ = true;
};

}  // namespace Tracker
