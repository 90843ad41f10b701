/*
 * Checks transport records against the digest text stored behind their data, hashing a batch at a
 * time and stopping at the first mismatch.
 */
#include "RecordDigests.h"

#include <algorithm>
#include <cstring>

#include "DownloadURL.h"
#include "Quorvane/Streaming/ParseMD5Hex.h"
#include "Quorvane/Sys/Hash.h"

namespace Quorvane::Streaming::Transport {

bool RecordDigestsMatch(const char* buffer, int32_t md5Size, size_t first, size_t end) {
  const size_t recordData = static_cast<size_t>(md5Size);
  const size_t stride = recordData + kDigestTextSize;
  constexpr size_t kBatch = 4 * kRecordsPerGroup;
  const void* records[kBatch];
  uint8_t digests[kBatch][Hash::kMD5DigestSize];
  // A batch is 4 * 16 = 64 records, so first 0 and end 100 gives batches of 64 and 36; an empty
  // range returns true.
  for (; first < end; first += kBatch) {
    const size_t count = std::min(kBatch, end - first);
    for (size_t i = 0; i < count; ++i) records[i] = buffer + (first + i) * stride;
    Hash::MD5Many(digests, records, recordData, count);
    for (size_t i = 0; i < count; ++i) {
      uint8_t stated[Hash::kMD5DigestSize] = {};
      ParseMD5Hex(stated, buffer + (first + i) * stride + recordData, kDigestTextSize);
      if (std::memcmp(digests[i], stated, Hash::kMD5DigestSize) != 0) return false;
    }
  }
  return true;
}

}  // namespace Quorvane::Streaming::Transport
