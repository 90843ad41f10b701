// The upload bandwidth estimator: fed once per status update with a session's long download and
// upload rates, it learns per level of upload rate (2048 bytes/s apart) how well the download
// went, and proposes an upload rate that does not hurt the download. One per process; the free
// functions below use it (under its own lock) and the class is there for tests.
#pragma once

#include <cstdint>

namespace Downloader {

class UploadBandwidthEstimator {
 public:
  static constexpr int kLevels = 128;
  enum State : int { kWaiting = 0, kHolding = 1, kProbing = 2 };

  // The level of a rate: (rate + 1024) / 2048, at most 127.
  static int LevelOf(uint64_t rate);

  void SetInputs(bool complete, bool applicationActive, uint64_t downloaded, uint64_t uploaded, uint64_t spare);
  // now: nanoseconds of the core's clock; queuedBytes: what waits in every send queue.
  void Update(uint32_t downloadRate, uint32_t uploadRate, int64_t now, uint64_t queuedBytes);
  void ResetHistogram();

  uint32_t UploadEstimate() const { return uploadEstimate_; }
  uint32_t HighestDownload() const { return highestDownload_; }
  uint32_t HighestUpload() const { return highestUpload_; }
  State CurrentState() const { return state_; }
  uint32_t BestDownload(int level) const { return level >= 0 && level < kLevels ? best_[level] : 0; }
  uint32_t RecentDownload(int level) const { return level >= 0 && level < kLevels ? recent_[level] : 0; }
  uint32_t Samples(int level) const { return level >= 0 && level < kLevels ? samples_[level] : 0; }
  uint32_t Ramp() const { return ramp_; }

 private:
  uint32_t best_[kLevels] = {};
  uint32_t recent_[kLevels] = {};
  uint32_t samples_[kLevels] = {};
  uint32_t highestUpload_ = 0;
  uint32_t highestDownload_ = 0;
  State state_ = kWaiting;
  int64_t stateStart_ = 0;
  uint32_t ramp_ = 0;
  uint32_t uploadEstimate_ = 0;
  bool complete_ = false;
  bool applicationActive_ = false;
  uint64_t uploaded_ = 0;
  uint64_t downloaded_ = 0;
  uint64_t spare_ = 0;
};

void SetUploadEstimatorInputs(bool complete, bool applicationActive, uint64_t downloaded, uint64_t uploaded,
                              uint64_t spare);
// Rates in bytes per second; the time is the core's clock and the queued bytes are the connection
// layer's.
void UpdateUploadEstimate(uint32_t downloadRate, uint32_t uploadRate);
uint32_t GetUploadEstimate();
// Always 0: the estimator proposes no download rate.
uint32_t GetDownloadEstimate();
uint32_t GetMaxDownloadRate();
void ResetEstimateHistogram();

}  // namespace Downloader
