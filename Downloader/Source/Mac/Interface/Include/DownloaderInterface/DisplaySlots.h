// The hand-over from the session threads to the main thread: 32 display slots, one per session
// by its display index, each with the latest record, a changed flag and the pieces not drawn yet,
// and the queue of log lines for the log window. Session threads push; the main thread takes a
// slot once a second and draws it without holding the lock.
#pragma once

#include <cstdint>
#include <string>

#include "DownloaderInterface/DisplayRecord.h"
#include "Quorvane/Sys/Mutex.h"

namespace DownloaderInterface {

// One line per session, "\r\n" between them: the tooltips of the aggregate view.
struct AggregateTooltips {
  std::string peerIds;
  std::string savePaths;
  std::string infoHashes;
  std::string localAddresses;
  std::string publicAddresses;
};

// The aggregate view's record of several sessions' records (the first count of them): sums of
// the sizes, counts and rates, the largest time left, the alerts of all, the activity that sums
// them up, and the texts of the chosen session (or of the last one when chosen < 0) with "..."
// appended. The pieces of each session follow those of the sessions before it.
DisplayRecord BuildAggregate(const DisplayRecord* records, int count, int chosen, const char* downloadLabel,
                             AggregateTooltips* tooltips);

class DisplaySlots {
 public:
  static constexpr int kSlotCount = 32;

  // A session thread's new record for its slot. handedOver is the session's own count of the
  // record's pieces already handed over; it becomes the size of the record's piece list. False
  // (nothing done) for a slot outside 0..31.
  bool Push(int slot, const DisplayRecord& record, uint32_t& handedOver);
  // Any thread: a line for the log window, stamped with the local time.
  void QueueLogLine(const char* text);

  // The main thread's redraw of a slot: false when it has not changed since it was last taken.
  // Otherwise the slot's record (or, with aggregateCount > 1, the aggregate of the first
  // aggregateCount slots) goes to shown, the undrawn pieces are handed over and the queued log
  // lines move to logLines.
  bool Take(int slot, DisplayRecord& shown, std::string& logLines, int aggregateCount = 0, int chosen = -1,
            const char* downloadLabel = "", AggregateTooltips* tooltips = nullptr);
  // The queued log lines, taken.
  std::string TakeLogLines();
  // The slot is drawn whole at the next Take (the previous and next buttons).
  void MarkChanged(int slot);
  bool IsChanged(int slot);
  uint32_t HandedOver(int slot);

 private:
  struct Slot {
    DisplayRecord incoming;
    bool changed = false;
    uint32_t handedOver = 0;
  };
  Quorvane::Thread::Mutex mutex_;
  Slot slots_[kSlotCount];
  std::string logQueue_;
};

}  // namespace DownloaderInterface
