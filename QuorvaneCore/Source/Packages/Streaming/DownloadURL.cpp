#include "DownloadURL.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Quorvane/Streaming/ManifestItems.h"
#include "Quorvane/Streaming/ParseMD5Hex.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/URL/URL.h"
#include "RecordDigests.h"
#include "StreamingHttpSettings.h"
#include "TransportHttpCallback.h"

namespace Quorvane::Streaming::Transport {

namespace {

constexpr uint32_t kRetryPauseMs = 10;

// One part's reply is held in memory whole, and the callback counts it in 32 bits.
constexpr int64_t kMaxPartReply = std::numeric_limits<int32_t>::max();

// Data bytes in a transport range made of whole records (the last one may be short).
int64_t DataBytesOfRecords(int64_t length, int64_t recordSize) {
  const int64_t records = (length + recordSize + kDigestTextSize - 1) / (recordSize + kDigestTextSize);
  return length - kDigestTextSize * records;
}

const char* MessageOf(int32_t failure, int32_t result) {
  switch (failure) {
    case kFailureTransfer: return "DownloadURL failed with no error";
    case kFailureShort: return "Downloaded smaller than expected";
    case kFailureHttp: return result == URL::kResultNotFound ? "DownloadURL failed - File not found" : "DownloadURL failed";
    case kFailureDigest: return "MD5 check failed";
    case kFailureCopied: return "Copied smaller than expected";
    case kFailureOversized: return "Downloaded more than expected";
    case kFailureTransport: return "Transport sizes do not fit records";
    default: return "Unknown error";
  }
}

bool Fail(int32_t failure, int32_t result, const STL::String& location) {
  Debug::ReportError(result, Debug::kFacilityHttp, "%s - %.900s", MessageOf(failure, result), location.c_str());
  return false;
}

// The calling thread's receive buffer, kept between calls so its storage is reused.
STL::String& ThreadBuffer() {
  thread_local STL::String buffer;
  return buffer;
}

}  // namespace

bool SplitIntoParts(const STL::String& location, int64_t first, int64_t last, int64_t h, int32_t splitSize,
                    int32_t md5Size, uint32_t count, STL::Vector<TransferPart>* parts) {
  parts->clear();
  if (md5Size <= 0 || splitSize <= 0 || splitSize % md5Size != 0 || first < 0 || last < first || h < 0 ||
      h >= md5Size) {
    return false;
  }
  const int64_t recordSize = md5Size;
  // Parts hold whole records, so every part can be checked on its own.
  const int64_t partSize = splitSize + kDigestTextSize * (splitSize / recordSize);
  const int64_t firstPart = first / partSize;
  const int64_t lastPart = last / partSize;
  if (lastPart > std::numeric_limits<int32_t>::max()) return false;
  int64_t expectedBefore = 0;
  for (int64_t n = firstPart; n <= lastPart; ++n) {
    TransferPart part;
    part.first = n == firstPart ? first % partSize : 0;
    part.last = n == lastPart ? last % partSize : partSize - 1;
    if (part.last - part.first + 1 > kMaxPartReply) return false;
    int64_t expected = DataBytesOfRecords(part.last - part.first + 1, recordSize);
    if (n == firstPart) expected -= h;
    if (expected <= 0 || expected > std::numeric_limits<int32_t>::max()) return false;
    part.expected = static_cast<int32_t>(expected);
    expectedBefore += expected;
    char suffix[24];
    String::Format(suffix, sizeof suffix, ".%lld", static_cast<long long>(n));
    part.url = location + suffix;
    parts->push_back(static_cast<TransferPart&&>(part));
  }
  // The records cover the whole request.
  return expectedBefore >= static_cast<int64_t>(count);
}

namespace {

bool DigestMatches(const uint8_t actual[Hash::kMD5DigestSize], const char* text) {
  uint8_t stated[Hash::kMD5DigestSize] = {};
  ParseMD5Hex(stated, text, kDigestTextSize);
  return std::memcmp(actual, stated, Hash::kMD5DigestSize) == 0;
}

// Checks every record's digest in place, but for the first checkedRecords whole ones that were
// checked as they arrived; dataLength gets the data bytes the records hold.
bool CheckRecords(const char* buffer, size_t length, int32_t md5Size, size_t checkedRecords, size_t* dataLength) {
  if (buffer == nullptr || length == 0 || md5Size <= 0) return false;
  const size_t recordData = static_cast<size_t>(md5Size);
  const size_t stride = recordData + kDigestTextSize;
  const size_t wholeRecords = length / stride;
  if (!RecordDigestsMatch(buffer, md5Size, std::min(checkedRecords, wholeRecords), wholeRecords)) return false;
  size_t data = wholeRecords * recordData;
  const size_t remaining = length - wholeRecords * stride;
  if (remaining != 0) {
    if (remaining <= static_cast<size_t>(kDigestTextSize)) return false;  // a record without data
    const size_t bytes = remaining - kDigestTextSize;
    const char* record = buffer + wholeRecords * stride;
    uint8_t actual[Hash::kMD5DigestSize];
    Hash::MD5(actual, record, bytes);
    if (!DigestMatches(actual, record + bytes)) return false;
    data += bytes;
  }
  *dataLength = data;
  return true;
}

// Copies data bytes [start, start + count) of checked records out, skipping their digests.
void CopyRecordData(const char* buffer, int32_t md5Size, size_t start, size_t count, uint8_t* out) {
  const size_t recordData = static_cast<size_t>(md5Size);
  while (count > 0) {
    const size_t within = start % recordData;
    const size_t take = std::min(count, recordData - within);
    std::memcpy(out, buffer + start + kDigestTextSize * (start / recordData), take);
    out += take;
    start += take;
    count -= take;
  }
}

}  // namespace

bool VerifyAndStrip(char* buffer, size_t* length, int32_t md5Size) {
  size_t data = 0;
  if (length == nullptr || !CheckRecords(buffer, *length, md5Size, 0, &data)) return false;
  const size_t recordData = static_cast<size_t>(md5Size);
  for (size_t read = recordData + kDigestTextSize, written = recordData; written < data;
       read += recordData + kDigestTextSize, written += recordData) {
    std::memmove(buffer + written, buffer + read, std::min(recordData, data - written));
  }
  *length = data;
  return true;
}

bool DownloadURL(const Storage::FetchRequest& request, void* destination, uint64_t fileSize, int64_t offset,
                 uint32_t count) {
  const STL::String& location = request.location;
  if (destination == nullptr || count == 0 || offset < 0 || fileSize > static_cast<uint64_t>(Manifests::kMaxFileSize) ||
      static_cast<uint64_t>(offset) > fileSize || count > fileSize - static_cast<uint64_t>(offset)) {
    Debug::ReportError(0, Debug::kFacilityHttp, "DownloadURL - the range %lld+%u is not inside the file of %llu bytes - %.900s",
                       static_cast<long long>(offset), count, static_cast<unsigned long long>(fileSize),
                       location.c_str());
    return false;
  }

  STL::String& buffer = ThreadBuffer();
  TransportHttpCallback callback(&buffer);
  int64_t first = offset;
  int64_t last = offset + count - 1;
  int64_t h = 0;
  STL::Vector<TransferPart> parts;
  const Manifests::TransportItem* transport = request.transport;
  const int64_t recordSize = transport != nullptr ? transport->md5Size : 0;
  if (transport != nullptr &&
      (transport->md5Size <= 0 || transport->md5Size > Manifests::kMaxRecordSize || transport->splitSize <= 0)) {
    return Fail(kFailureTransport, 0, location);
  }
  if (transport != nullptr) {
    // Whole records, digests included; h is where the wanted bytes start in the first one.
    h = first % recordSize;
    const int64_t lastRecord = last / recordSize;
    first = first - h + kDigestTextSize * (first / recordSize);
    last = std::min((lastRecord + 1) * recordSize - 1, static_cast<int64_t>(fileSize) - 1) +
           kDigestTextSize * (lastRecord + 1);
    if (!SplitIntoParts(location, first, last, h, transport->splitSize, transport->md5Size, count, &parts)) {
      return Fail(kFailureTransport, 0, location);
    }
    buffer.reserve(static_cast<size_t>(count) + kDigestTextSize * (count / recordSize + 2));
  } else {
    TransferPart part;
    part.url = location;
    part.first = first;
    part.last = last;
    part.expected = static_cast<int32_t>(std::min<uint32_t>(count, std::numeric_limits<int32_t>::max()));
    if (count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return Fail(kFailureTransport, 0, location);
    parts.push_back(static_cast<TransferPart&&>(part));
    buffer.reserve(count);
  }

  if (transport != nullptr) callback.SetRecordSize(transport->md5Size);

  const StreamingHttpSettings& settings = GetStreamingHttpSettings();
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t copied = 0;
  bool lastSucceeded = false;
  int32_t failure = kFailureNone;
  for (size_t index = 0; index < parts.size(); ++index) {
    const TransferPart& part = parts[index];
    callback.Reset();
    callback.SetByteRange(part.first, part.last);
    if (!settings.cookieName.empty() && !settings.cookieValue.empty()) {
      callback.SetCookie(settings.cookieName.c_str(), settings.cookieValue.c_str());
    }
    const int64_t wanted = part.last - part.first + 1;
    bool partSucceeded = false;
    size_t dataLength = 0;
    for (int32_t attempt = 0; attempt < request.retryCount && !partSucceeded; ++attempt) {
      if (attempt > 0) callback.Reset();
      // A synchronous transfer is over when Download returns: false with a completion means the
      // server answered with a failure (the result says which), false without one that no
      // transfer was made.
      if (!URL::Download(part.url.c_str(), &callback) && !callback.Completed()) {
        failure = kFailureTransfer;
        // A pause only before another attempt.
        if (attempt + 1 < request.retryCount) Thread::Sleep(kRetryPauseMs);
        continue;
      }
      callback.WaitForCompletion();
      if (!callback.Succeeded()) {
        failure = kFailureHttp;
        if (attempt + 1 < request.retryCount) Thread::Sleep(kRetryPauseMs);
        continue;
      }
      if (callback.Received() != wanted || buffer.size() != static_cast<size_t>(wanted)) {
        failure = kFailureShort;
        continue;
      }
      dataLength = buffer.size();
      // The records stay in the buffer with their digests; the copy below skips those. Most were
      // handed to a check while the rest of the reply arrived; the others are checked here
      // meanwhile.
      const bool restMatch = transport == nullptr || CheckRecords(buffer.data(), buffer.size(), transport->md5Size,
                                                                  callback.HandedRecords(), &dataLength);
      callback.FinishChecks();
      if (!restMatch || callback.RecordsFailed() || callback.CheckedRecords() != callback.HandedRecords()) {
        failure = kFailureDigest;
        continue;
      }
      partSucceeded = true;
    }
    lastSucceeded = partSucceeded;
    // The call fails with this part; later parts could only be copied to the wrong place.
    if (!partSucceeded) break;
    const size_t start = index == 0 ? static_cast<size_t>(h) : 0;
    const uint32_t take = std::min<uint32_t>(count - copied, static_cast<uint32_t>(part.expected));
    // A reply that strips to fewer data bytes than the part must hold gives nothing.
    if (start > dataLength || take > dataLength - start) {
      lastSucceeded = false;
      failure = kFailureShort;
      break;
    }
    if (transport != nullptr) CopyRecordData(buffer.data(), transport->md5Size, start, take, out + copied);
    else std::memcpy(out + copied, buffer.data() + start, take);
    copied += take;
  }
  if (lastSucceeded && copied == count) return true;
  if (lastSucceeded) failure = kFailureCopied;
  return Fail(failure, callback.Result(), location);
}

}  // namespace Quorvane::Streaming::Transport
