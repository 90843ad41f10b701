/*
 * Estimates throughput from a ring of samples, each pairing the running byte total with the time
 * it was taken. AddStored grows the total and samples it when over 100 ms have passed since the
 * last sample; GetRate divides the growth between two samples by the time between them. The public
 * functions lock one mutex, which TakeSample relies on its caller holding.
 */
#include "Quorvane/Streaming/TransferStatistics.h"

#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Time.h"
#include "ExitSafeMutex.h"

namespace Quorvane::Streaming::TransferStatistics {

namespace {

struct StatisticsTag;

struct Sample {
  uint64_t bytes;
  uint32_t time;
};

struct Record {
  uint64_t bytes = 0;
  uint32_t start = 0;
  Sample samples[kSampleCount] = {};
  int current = 0;
};

// Guards gRecord; a leaf lock (taken inside the storage mutex by the block writers).
Record gRecord;

void TakeSample(uint32_t now) {
  gRecord.current = (gRecord.current + 1) % kSampleCount;
  gRecord.samples[gRecord.current] = {gRecord.bytes, now};
}

}  // namespace

void Reset() {
  Thread::ScopedLock lock(ExitSafeMutex<StatisticsTag>());
  gRecord = Record{};
  gRecord.start = Time::GetMonotonicMilliseconds();
}

// Unlike Reset, keeps the byte total and earlier samples.
void Start() {
  Thread::ScopedLock lock(ExitSafeMutex<StatisticsTag>());
  gRecord.start = Time::GetMonotonicMilliseconds();
  TakeSample(gRecord.start);
}

void AddStored(uint64_t count) {
  Thread::ScopedLock lock(ExitSafeMutex<StatisticsTag>());
  gRecord.bytes += count;
  const uint32_t now = Time::GetMonotonicMilliseconds();
  // Unsigned subtraction survives a clock wrap. A zero count can still add a sample, so the rate
  // can fall while nothing arrives.
  if (now - gRecord.samples[gRecord.current].time > 100) TakeSample(now);
}

int64_t GetRate() {
  Thread::ScopedLock lock(ExitSafeMutex<StatisticsTag>());
  const Sample* samples = gRecord.samples;
  // The window leaves the current sample out: from just after it to just before it.
  int older = (gRecord.current + 1) % kSampleCount;
  int newer = (gRecord.current + kSampleCount - 1) % kSampleCount;
  while (older != newer && samples[older].time == 0) older = (older + 1) % kSampleCount;
  while (newer != older && samples[newer].time == 0) newer = (newer + kSampleCount - 1) % kSampleCount;
  int64_t bytes = static_cast<int64_t>(samples[newer].bytes - samples[older].bytes);
  int64_t time = static_cast<int64_t>(samples[newer].time - samples[older].time);
  // Too few samples for a difference: use the total since start.
  if (older == newer) {
    const Sample& next = samples[(older + 1) % kSampleCount];
    if (next.time != 0) {
      bytes = static_cast<int64_t>(next.bytes);
      time = static_cast<int64_t>(next.time - gRecord.start);
    }
  }
  if (bytes <= 0 || time == 0) return 0;
  // Divides first, so 50000 bytes in 300 ms give 166 * 1000 = 166000 per second.
  return bytes / time * 1000;
}

}  // namespace Quorvane::Streaming::TransferStatistics
