/*
 * Judges whether the machine is busy from the mean of recent CPU samples and the milliseconds
 * since Start. Initialize must come before Start, which empties the history and notes the time.
 * Each successful Check adds a sample and reports IS_CPU and IS_INPUT as flags, 0 when neither
 * applies.
 */
#include "DownloaderApp/IdleState.h"

#include <numeric>

#include "Quorvane/Sys/Time.h"

bool CIdleState::Initialize() {
  initialized_ = true;
  return true;
}

void CIdleState::Shutdown() { initialized_ = false; }

bool CIdleState::Start() {
  if (!initialized_) return false;
  Reset();
  startTime_ = Quorvane::Time::GetMonotonicMilliseconds();
  running_ = true;
  return true;
}

void CIdleState::Reset() {
  running_ = false;
  lastCheckTime_ = 0;
  startTime_ = 0;
  state_ = IS_UNKNOWN;
  // Filling with 100 makes a fresh start read as busy: with 4 slots, a first sample of 0 still
  // gives a mean of 75.
  cpuRing_.assign(cpuSamples_, 100.0f);
  ioRing_.assign(ioSamples_, 0.0f);
  sampleCount_ = 0;
}

bool CIdleState::GetIdleInputTime(uint32_t* milliseconds) {
  *milliseconds = Quorvane::Time::GetMonotonicMilliseconds() - startTime_;
  return true;
}

void CIdleState::SetOptions(int inputIdleSeconds, int cpuThreshold, int cpuSamples, int ioThreshold, int ioSamples) {
  // Zero or a negative number keeps the earlier setting, here and below.
  if (inputIdleSeconds > 0) inputIdleTime_ = static_cast<uint32_t>(inputIdleSeconds);
  if (cpuThreshold > 0) cpuThreshold_ = static_cast<uint32_t>(cpuThreshold);
  if (cpuSamples > 0) cpuSamples_ = static_cast<uint32_t>(cpuSamples);
  if (ioThreshold > 0) ioThreshold_ = 100u - static_cast<uint32_t>(ioThreshold);
  if (ioSamples > 0) ioSamples_ = static_cast<uint32_t>(ioSamples);
}

float CIdleState::CpuMean() const {
  if (cpuRing_.empty()) return 0.0f;
  return std::accumulate(cpuRing_.begin(), cpuRing_.end(), 0.0f) / static_cast<float>(cpuRing_.size());
}

bool CIdleState::Check(int32_t* flags) {
  float own = 0;
  float total = 0;
  float third = 0;
  // On failure the caller's flags are left unwritten.
  if (!GetCpuLoad(&own, &total, &third)) {
    state_ = IS_UNKNOWN;
    return false;
  }
  // Options given after Start change the ring sizes only at the next Reset.
  if (cpuRing_.empty()) cpuRing_.assign(cpuSamples_ > 0 ? cpuSamples_ : 1, 100.0f);
  if (ioRing_.empty()) ioRing_.assign(ioSamples_ > 0 ? ioSamples_ : 1, 0.0f);
  // The oldest slot is overwritten: with 4 slots, sample 5 goes to slot 1.
  cpuRing_[sampleCount_ % cpuRing_.size()] = total - own - third;
  ioRing_[sampleCount_ % ioRing_.size()] = 0.0f;
  ++sampleCount_;
  const float mean = CpuMean();
  uint32_t idleMilliseconds = 0;
  if (!GetIdleInputTime(&idleMilliseconds)) {
    state_ = IS_UNKNOWN;
    return false;
  }
  int32_t result = 0;
  if (mean > static_cast<float>(cpuThreshold_)) result |= IS_CPU;
  // Widened because the product can pass 32 bits: 5,000,000 seconds are 5,000,000,000
  // milliseconds. With a setting of 60 the flag is set at 59,999 and clear at 60,000.
  if (static_cast<uint64_t>(inputIdleTime_) * 1000u > idleMilliseconds) result |= IS_INPUT;
  *flags = result;
  state_ = result;
  lastCheckTime_ = Quorvane::Time::GetMonotonicMilliseconds();
  return true;
}
