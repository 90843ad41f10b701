#include "IdleWatch.h"

namespace Platform {

void IdleWatch::Attach(CURL* easy, uint32_t timeoutMs) {
  lastMove_ = std::chrono::steady_clock::now();
  timeout_ = std::chrono::milliseconds(timeoutMs);
  down_ = 0;
  up_ = 0;
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &IdleWatch::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
}

int IdleWatch::OnProgress(void* self, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
  auto* watch = static_cast<IdleWatch*>(self);
  const auto now = std::chrono::steady_clock::now();
  // The counts start again from 0 after a redirect: any change is movement.
  if (downNow != watch->down_ || upNow != watch->up_) {
    watch->down_ = downNow;
    watch->up_ = upNow;
    watch->lastMove_ = now;
    return 0;
  }
  return now - watch->lastMove_ > watch->timeout_ ? 1 : 0;  // non-zero aborts the transfer
}

}  // namespace Platform
