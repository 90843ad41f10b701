/*
 * Keeps the fixed array of slots that ties a reply id to whoever asked for it. Take fills a free
 * slot, Find maps an id back to it, and Free empties it for reuse. Time-outs are applied lazily,
 * when Take, Expire or Find is called, and each use gets a fresh serial so that a holder of an old
 * slot number can notice the reuse.
 */
#include "PendingReplies.h"

#include <algorithm>

#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Time.h"

namespace CommChannel {

uint64_t NowMilliseconds() { return Quorvane::Time::GetMonotonicNanoseconds() / 1000000u; }

PendingReplies::PendingReplies()
    : entries_(static_cast<PendingEntry*>(QV_ALLOC_ZERO(sizeof(PendingEntry) * kMaxReplyId))) {}

PendingReplies::~PendingReplies() { QV_FREE(entries_); }

// Starts at the cursor and wraps round, so a slot just freed is normally not reused at once and a
// late reply is less likely to meet a new request.
int32_t PendingReplies::Search() {
  for (uint32_t i = cursor_; i < kMaxReplyId; ++i) {
    if (entries_[i].id == 0) return static_cast<int32_t>(i);
  }
  for (uint32_t i = 0; i < cursor_; ++i) {
    if (entries_[i].id == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t PendingReplies::Take(ReplyFunction function, CommBuf* buffer, ReplyWaiter* waiter, int32_t socket,
                             uint64_t now, uint32_t timeoutMilliseconds) {
  int32_t slot = Search();
  if (slot < 0 && Expire(now)) slot = Search();
  if (slot < 0) return -1;
  PendingEntry& entry = entries_[slot];
  entry.function = function;
  entry.buffer = buffer;
  if (buffer != nullptr) *buffer = CommBuf{};
  entry.waiter = waiter;
  entry.id = static_cast<uint32_t>(slot) + 1;
  entry.socket = socket;
  entry.startMilliseconds = now;
  entry.timeoutMilliseconds = timeoutMilliseconds;
  entry.serial = nextSerial_++;
  // Waiting senders are left out because Expire skips them.
  if (waiter == nullptr) earliestDeadline_ = std::min(earliestDeadline_, now + timeoutMilliseconds);
  cursor_ = (static_cast<uint32_t>(slot) + 1) % kMaxReplyId;
  ++inUse_;
  return slot;
}

static bool PastTimeout(const PendingEntry& entry, uint64_t now) {
  // The limit itself still counts as in time: started at 1000 with a time-out of 10000, an entry
  // matches at 11000 and is past at 11001.
  return now - entry.startMilliseconds > entry.timeoutMilliseconds;
}

bool PendingReplies::Expire(uint64_t now) {
  if (now <= earliestDeadline_) return false;
  bool freed = false;
  // Built anew from the entries that stay; UINT64_MAX remains when none of them can expire.
  earliestDeadline_ = UINT64_MAX;
  ForEachInUse([&](PendingEntry& entry) {
    if (entry.waiter != nullptr) return;
    if (PastTimeout(entry, now)) {
      Free(&entry);
      freed = true;
    } else {
      earliestDeadline_ = std::min(earliestDeadline_, entry.startMilliseconds + entry.timeoutMilliseconds);
    }
  });
  return freed;
}

PendingEntry* PendingReplies::Find(uint32_t id, uint64_t now) {
  if (id == 0 || id > kMaxReplyId) return nullptr;
  PendingEntry& entry = entries_[id - 1];
  if (entry.id != id) return nullptr;
  if (entry.waiter == nullptr && PastTimeout(entry, now)) {
    Free(&entry);
    return nullptr;
  }
  return &entry;
}

void PendingReplies::Free(PendingEntry* entry) {
  if (entry->id == 0) return;
  *entry = PendingEntry{};
  --inUse_;
}

}  // namespace CommChannel
