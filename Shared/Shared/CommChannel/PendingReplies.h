// The pending-reply table of a channel: one slot per message that waits for its reply, found
// again by request id (slot + 1). Not locked itself: the channel's mutex guards every call.
#pragma once

#include <cstdint>

#include "Shared/CommChannel/QVcc.h"
#include "Quorvane/Sys/Event.h"

namespace CommChannel {

// A sender blocked in Send until its reply comes; lives on the sender's stack.
struct ReplyWaiter {
  Quorvane::Thread::Event event;
  bool delivered = false;  // under the channel mutex
};

struct PendingEntry {
  ReplyFunction function;
  CommBuf* buffer;
  ReplyWaiter* waiter;   // null when the sender does not wait
  uint32_t id;           // 0 = free
  int32_t socket;
  uint64_t startMilliseconds;  // monotonic
  uint32_t timeoutMilliseconds;
  uint64_t serial;       // tells this use of the slot from a later one
};

class PendingReplies {
 public:
  PendingReplies();
  ~PendingReplies();
  PendingReplies(const PendingReplies&) = delete;
  PendingReplies& operator=(const PendingReplies&) = delete;

  // The slot, or -1 when every slot is taken even after expiring.
  int32_t Take(ReplyFunction function, CommBuf* buffer, ReplyWaiter* waiter, int32_t socket, uint64_t now,
               uint32_t timeoutMilliseconds);
  // Frees the entries past their time-out whose sender does not wait (a waiting sender frees
  // its own); true when any went.
  bool Expire(uint64_t now);
  // The entry waiting for this reply id, or null: ids out of range, free slots and entries past
  // their time-out (freed here unless their sender still waits) do not match.
  PendingEntry* Find(uint32_t id, uint64_t now);
  PendingEntry& At(int32_t slot) { return entries_[slot]; }
  void Free(PendingEntry* entry);
  uint32_t InUse() const { return inUse_; }

  template <typename Visit>
  void ForEachInUse(Visit visit) {
    for (uint32_t i = 0; i < kMaxReplyId && inUse_ != 0; ++i) {
      if (entries_[i].id != 0) visit(entries_[i]);
    }
  }

 private:
  int32_t Search();

  PendingEntry* entries_;
  uint32_t cursor_ = 0;
  uint32_t inUse_ = 0;
  // No entry that Expire may free runs out before this, so a send need not scan a busy table.
  uint64_t earliestDeadline_ = UINT64_MAX;
  uint64_t nextSerial_ = 1;
};

// The monotonic clock the table counts in.
uint64_t NowMilliseconds();

}  // namespace CommChannel
