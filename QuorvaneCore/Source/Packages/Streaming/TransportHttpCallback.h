// The callback of one ranged streaming transfer: collects at most the bytes of its range into the
// calling thread's buffer and signals an event when the transfer is over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BackgroundRecordCheck.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/URL/DownloadCallback.h"

namespace Quorvane::Streaming::Transport {

class TransportHttpCallback : public URL::DownloadCallback {
 public:
  explicit TransportHttpCallback(STL::String* buffer);
  ~TransportHttpCallback() override;
  TransportHttpCallback(const TransportHttpCallback&) = delete;
  TransportHttpCallback& operator=(const TransportHttpCallback&) = delete;

  bool WantsBody() override { return true; }
  uint32_t GetTimeoutMs() override { return static_cast<uint32_t>(timeoutMs_); }
  URL::ByteRange GetByteRange() override { return {first_, last_}; }
  bool ShouldStop() override { return overflow_; }
  bool IsSynchronous() override;
  URL::Cookie GetCookie() override;
  // With a record size set, takes the reply's bytes into the buffer as they come and checks its
  // whole records on a pool thread while the rest arrives.
  void OnBodyArriving(const void* bytes, uint64_t count) override;
  bool OnData(const void* bytes, uint32_t count) override;
  void OnComplete(int32_t result) override;

  virtual void SetByteRange(int64_t first, int64_t last);
  virtual void SetCookie(const char* name, const char* value);
  virtual void SetTimeoutMs(int32_t milliseconds) { timeoutMs_ = milliseconds; }
  // The reply is transport records of this many data bytes each (0: it is not).
  void SetRecordSize(int32_t md5Size) { recordSize_ = md5Size; }

  // Ready for another attempt: buffer, count and flags cleared.
  void Reset();
  // Waits for OnComplete of a transfer that was started; true when it came within the time-out.
  bool WaitForCompletion();
  // Drops a completion signal left by a transfer that failed before Download returned.
  void ClearCompletion();

  int32_t Received() const { return received_; }
  bool Overflowed() const { return overflow_; }
  bool Succeeded() const { return success_; }
  bool Completed() const { return completed_; }
  int32_t Result() const { return result_; }
  // Whole records at the start of this attempt's reply that were checked, or are being checked,
  // as they arrived; the caller checks the rest meanwhile.
  size_t HandedRecords() const { return handedRecords_; }
  // Waits for the records being checked; call before asking for the two below.
  void FinishChecks();
  // Whole records at the start of this attempt's reply found to match their digests, and whether
  // one did not.
  size_t CheckedRecords() const { return checkedRecords_; }
  bool RecordsFailed() const { return recordsFailed_; }

 private:
  STL::String* buffer_;
  STL::String cookieName_;
  STL::String cookieValue_;
  int32_t received_ = 0;
  int64_t first_ = -1;
  int64_t last_ = -1;
  int32_t timeoutMs_;
  Thread::Event event_;
  bool overflow_ = false;
  int32_t result_ = 0;
  bool success_ = false;
  bool completed_ = false;
  int32_t recordSize_ = 0;
  size_t staged_ = 0;  // bytes of the arriving body already in the buffer
  size_t handedRecords_ = 0;
  size_t checkedRecords_ = 0;
  bool recordsFailed_ = false;
  BackgroundRecordCheck check_;

  void CollectCheck();
  void DropStaged();
};

}  // namespace Quorvane::Streaming::Transport
