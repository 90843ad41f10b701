// A transfer that a run loop drives through its curl multi handle. The loop calls TransferDone on
// its own thread when curl reports the easy handle finished, after it took the handle off the multi.
#pragma once

#include <curl/curl.h>

namespace Platform {

class RunLoopTransfer {
 public:
  virtual ~RunLoopTransfer() = default;
  virtual void TransferDone(CURLcode result) = 0;
};

}  // namespace Platform
