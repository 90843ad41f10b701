// Ends a transfer in which no byte moved for its idle time-out. curl's low-speed check averages
// the speed over several seconds, so alone it lets a stalled transfer live several times as long
// as asked; this watch counts from the last byte that moved (or from the start).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>

namespace Platform {

class IdleWatch {
 public:
  // Hooks the watch into the handle as its progress callback; the watch must outlive the transfer.
  void Attach(CURL* easy, uint32_t timeoutMs);

 private:
  static int OnProgress(void* self, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow);

  std::chrono::steady_clock::time_point lastMove_{};
  std::chrono::milliseconds timeout_{0};
  curl_off_t down_ = 0;
  curl_off_t up_ = 0;
};

}  // namespace Platform
