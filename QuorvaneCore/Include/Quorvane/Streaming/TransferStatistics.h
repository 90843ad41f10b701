// The process-wide count of streamed bytes stored, sampled at most every 100 ms into a ring of
// 51 samples, from which the recent transfer rate is taken.
#pragma once

#include <cstdint>

namespace Quorvane::Streaming::TransferStatistics {

inline constexpr int kSampleCount = 51;

void Reset();
void Start();
void AddStored(uint64_t count);
// Bytes per second over the samples in the ring; 0 when nothing was stored.
int64_t GetRate();

}  // namespace Quorvane::Streaming::TransferStatistics
