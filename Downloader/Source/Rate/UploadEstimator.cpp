/*
 * Estimates a usable upload rate by noting the best download rate seen at each upload level and
 * looking for the level where downloads peaked. Update files a sample, finds the peak, steps a
 * waiting, holding and probing state machine, and scales the result by what SetInputs last stored.
 * After the first wait the machine alternates between holding and probing. The free functions
 * share one estimator behind gEstimatorLock.
 */
#include "Downloader/UploadEstimator.h"

#include <algorithm>

#include "Downloader/Conn.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Time.h"

namespace Downloader {

namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kWaitBeforeHolding = 60 * kSecond;
constexpr int64_t kHoldTime = 50 * kSecond;
constexpr int64_t kProbeTime = 30 * kSecond;
constexpr uint32_t kLevelWidth = 2048;
constexpr uint32_t kLowUploadRate = 999;
constexpr uint32_t kMinimumEstimate = 10240;

}  // namespace

// Rounds to the nearest level: rates up to 1023 are level 0, 1024 to 3071 level 1. Higher rates
// than the table covers share the last level.
int UploadBandwidthEstimator::LevelOf(uint64_t rate) {
  const uint64_t level = (rate + kLevelWidth / 2) / kLevelWidth;
  return level > kLevels - 1 ? kLevels - 1 : static_cast<int>(level);
}

void UploadBandwidthEstimator::SetInputs(bool complete, bool applicationActive, uint64_t downloaded, uint64_t uploaded,
                                         uint64_t spare) {
  complete_ = complete;
  applicationActive_ = applicationActive;
  downloaded_ = downloaded;
  uploaded_ = uploaded;
  spare_ = spare;
}

void UploadBandwidthEstimator::Update(uint32_t downloadRate, uint32_t uploadRate, int64_t now, uint64_t queuedBytes) {
  const int level = LevelOf(uploadRate);
  best_[level] = std::max(best_[level], downloadRate);
  recent_[level] = std::max(recent_[level], downloadRate);
  ++samples_[level];
  highestUpload_ = std::max(highestUpload_, uploadRate);
  highestDownload_ = std::max(highestDownload_, downloadRate);

  // The peak: the last level whose download beat the peak's so far or reached three quarters of
  // the level's own upload rate.
  const int scanned = std::min(LevelOf(highestUpload_) + 1, kLevels);
  int peak = 0;
  for (int j = 0; j < scanned; ++j) {
    // The second test is 1536 per level, so level 4, about 8192 of upload, qualifies from a
    // download of 6144 even if an earlier level did better.
    if (best_[j] > best_[peak] || best_[j] >= static_cast<uint32_t>(j) * (kLevelWidth * 3 / 4)) peak = j;
  }
  // A peak at the highest level reached proves nothing about what lies beyond it and counts as no
  // estimate: if uploads reached level 5, scanned is 6 and a peak at 5 is dropped while 4 stands.
  if (peak >= kLevels - 1 || peak > scanned - 2) peak = 0;
  const uint32_t levelEstimate = static_cast<uint32_t>(peak) * kLevelWidth;

  switch (state_) {
    case kWaiting:
      // A low rate restarts the clock, so holding begins only after more than 60 s of updates
      // above 999.
      if (uploadRate <= kLowUploadRate) stateStart_ = now;
      if (now - stateStart_ > kWaitBeforeHolding) {
        ResetHistogram();
        stateStart_ = now;
        state_ = kHolding;
        ramp_ = 0;
      }
      break;
    case kHolding:
      uploadEstimate_ = levelEstimate;
      if (now - stateStart_ > kHoldTime) {
        stateStart_ = now;
        state_ = kProbing;
        ramp_ = 0;
      }
      break;
    case kProbing:
      uploadEstimate_ = levelEstimate + ramp_;
      // Grows by 0.8% of the level per call, not per second: a level estimate of 20480 adds 163
      // each time.
      ramp_ += static_cast<uint32_t>(levelEstimate * 0.008);
      if (now - stateStart_ > kProbeTime) {
        ResetHistogram();
        stateStart_ = now;
        state_ = kHolding;
        // levelEstimate was computed before the reset, so the return to holding drops the ramp but
        // still uses the old histogram.
        uploadEstimate_ = levelEstimate;
      }
      break;
  }

  // With nothing queued the state's figure is discarded, and only the fallback to the highest
  // upload rate can replace it.
  if (queuedBytes == 0) uploadEstimate_ = 0;
  if (uploadEstimate_ != 0) {
    // The floor applies before the scaling below, so the final figure can be lower: 10240 times
    // 0.95 gives 9728.
    uploadEstimate_ = std::max({uploadEstimate_, highestDownload_ / 10, kMinimumEstimate});
  } else if (complete_ || !applicationActive_ || uploaded_ > downloaded_) {
    uploadEstimate_ = highestUpload_;
  }

  double factor = complete_ ? 0.475 : 0.95;
  if (!applicationActive_) factor *= 0.9;
  if (uploaded_ > downloaded_) {
    const double excess =
        downloaded_ == 0 ? 0.5 : std::min(static_cast<double>(uploaded_) / static_cast<double>(downloaded_) - 1, 0.5);
    // Uploading 1.2 times the download leaves 1 - 1.6 * 0.2 = 0.68 of the factor; from 1.5 times
    // on, the cap leaves 0.2.
    factor *= 1 - 1.6 * excess;
  }
  const double scaled = factor * uploadEstimate_;
  uploadEstimate_ = scaled <= 0 ? 0 : (scaled >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(scaled));
}

// Ages the histogram so that old peaks fade. A level with three or more samples moves a third of
// the way to its recent best (9000 with a recent 6000 becomes 8000); one with fewer loses a tenth
// (9000 becomes 8100).
void UploadBandwidthEstimator::ResetHistogram() {
  uint32_t noted = 0;
  bool any = false;
  for (int i = 0; i < kLevels; ++i) {
    if (best_[i] <= kLowUploadRate) {
      best_[i] = recent_[i];
    } else if (samples_[i] >= 3) {
      best_[i] = static_cast<uint32_t>((uint64_t{recent_[i]} + 2 * uint64_t{best_[i]}) / 3);
    } else {
      best_[i] = static_cast<uint32_t>(uint64_t{best_[i]} * 9 / 10);
    }
    samples_[i] = 0;
    if (best_[i] != 0) {
      // The highest rate that LevelOf still maps to level i, 7167 for level 3. highestUpload_ thus
      // ends at the top of the last level with data, which bounds the next scan.
      noted = kLevelWidth / 2 - 1 + kLevelWidth * static_cast<uint32_t>(i);
      any = true;
    }
  }
  if (any) highestUpload_ = noted;
  for (uint32_t& recent : recent_) recent = 0;
}

namespace {

// Sessions running at once feed the one estimator from their own threads.
Quorvane::Thread::Mutex gEstimatorLock;  // guards gEstimator; a leaf
UploadBandwidthEstimator gEstimator;

}  // namespace

void SetUploadEstimatorInputs(bool complete, bool applicationActive, uint64_t downloaded, uint64_t uploaded,
                              uint64_t spare) {
  Quorvane::Thread::ScopedLock lock(gEstimatorLock);
  gEstimator.SetInputs(complete, applicationActive, downloaded, uploaded, spare);
}

void UpdateUploadEstimate(uint32_t downloadRate, uint32_t uploadRate) {
  const int64_t now = Quorvane::Time::Now();
  // The clock and queue are read before locking, so no other call runs under this leaf lock.
  const uint64_t queued = Quorvane::Net::Conn::GetQueuedBytes(0);
  Quorvane::Thread::ScopedLock lock(gEstimatorLock);
  gEstimator.Update(downloadRate, uploadRate, now, queued);
}

uint32_t GetUploadEstimate() {
  Quorvane::Thread::ScopedLock lock(gEstimatorLock);
  return gEstimator.UploadEstimate();
}

uint32_t GetDownloadEstimate() { return 0; }

uint32_t GetMaxDownloadRate() {
  Quorvane::Thread::ScopedLock lock(gEstimatorLock);
  return gEstimator.HighestDownload();
}

void ResetEstimateHistogram() {
  Quorvane::Thread::ScopedLock lock(gEstimatorLock);
  gEstimator.ResetHistogram();
}

}  // namespace Downloader
