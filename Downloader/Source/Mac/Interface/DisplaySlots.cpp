/*
 * Passes display records and log lines from the sessions to the windows through numbered slots,
 * all guarded by one mutex. Push overwrites a slot's record but adds to its list of pieces, so
 * several pushes between two takes lose none of them. Take delivers the newest record of a slot,
 * or the first slots merged by BuildAggregate, and then empties the piece lists it delivered. A
 * changed flag for each slot lets Take return at once when nothing is new. Log lines wait in one
 * shared queue until a successful Take or TakeLogLines collects them.
 */
#include "DownloaderInterface/DisplaySlots.h"

#include <algorithm>
#include <cstdio>

#include "Downloader/DownloadState.h"
#include "Downloader/StatusTexts.h"
#include "Quorvane/Sys/Time.h"

namespace DownloaderInterface {

namespace STL = Quorvane::STL;

namespace {

// The waiting pieces are swapped out before the assignment and back after it, so the assignment
// can copy the whole record. The list it brought along ends up in kept and is dropped.
void CopyAllButPieces(DisplayRecord& to, const DisplayRecord& from) {
  STL::Vector<int32_t> kept;
  kept.swap(to.newPieces);
  to = from;
  to.newPieces.swap(kept);
}

// One record with 2 decides the result, then one with 3; the other values count only when all
// records agree. So 4, 4, 3 gives 3, while the mixture 4, 5 gives 0. An empty range would satisfy
// the first all test, but BuildAggregate returns before that.
int32_t AggregateActivity(const DisplayRecord* records, int count) {
  const auto any = [&](int32_t a) { return std::any_of(records, records + count, [a](const DisplayRecord& r) { return r.activity == a; }); };
  const auto all = [&](int32_t a) { return std::all_of(records, records + count, [a](const DisplayRecord& r) { return r.activity == a; }); };
  if (any(2)) return 2;
  if (any(3)) return 3;
  if (all(4)) return 4;
  if (all(5)) return 5;
  if (all(0)) return 0;
  if (all(6)) return 6;
  return 0;
}

void AppendLine(std::string& to, const STL::String& line) {
  if (!to.empty()) to += "\r\n";
  to.append(line.data(), line.size());
}

}  // namespace

// With a negative chosen each record overwrites the texts, so those of the last one remain; an
// index beyond the count matches none and leaves them empty. A count of 0 or less returns an empty
// record and leaves the tooltips untouched.
DisplayRecord BuildAggregate(const DisplayRecord* records, int count, int chosen, const char* downloadLabel,
                             AggregateTooltips* tooltips) {
  DisplayRecord sum;
  if (count <= 0) return sum;
  if (tooltips != nullptr) *tooltips = AggregateTooltips();
  Downloader::AlertList alerts;
  const auto addAlert = [&alerts](int32_t code) {
    if (code != 0) alerts.Add(code);
  };
  bool timeLeftShown = true;
  // The number of pieces in the sessions before this one. With 100 pieces in the first session,
  // piece 7 of the second becomes 107, and its bad entry -8 becomes -108.
  int64_t shift = 0;
  for (int j = 0; j < count; ++j) {
    const DisplayRecord& r = records[j];
    sum.totalSize += r.totalSize;
    sum.bytesLeft += r.bytesLeft;
    sum.uploaded += r.uploaded;
    sum.downloaded += r.downloaded;
    sum.downloadRate += r.downloadRate;
    sum.uploadRate += r.uploadRate;
    sum.launcherFigure += r.launcherFigure;
    sum.connections.insert(sum.connections.end(), r.connections.begin(), r.connections.end());
    // A count of -1, as a reset record has, must not move the following sessions' pieces
    // backwards.
    const int64_t pieces = std::max<int64_t>(r.pieceCount, 0);
    for (int32_t entry : r.newPieces) {
      // Each session's entries name its own pieces; one outside them would land in another's.
      const bool bad = entry < 0;
      const int64_t piece = bad ? -1 - static_cast<int64_t>(entry) : entry;
      if (piece >= pieces) continue;
      const int64_t moved = piece + shift;
      // Entries are 32-bit, so a piece number that no longer fits is left out instead of wrapping
      // onto another piece.
      if (moved > INT32_MAX) continue;
      sum.newPieces.push_back(bad ? static_cast<int32_t>(-1 - moved) : static_cast<int32_t>(moved));
    }
    shift += pieces;
    // The whole takes as long as its slowest download, and the time is marked as worth showing
    // only if every session marks its own so.
    sum.timeLeft = std::max(sum.timeLeft, r.timeLeft);
    timeLeftShown = timeLeftShown && r.timeLeftShown != 0;
    addAlert(r.alert1);
    addAlert(r.alert2);
    if (sum.trackerProblem.empty()) sum.trackerProblem = r.trackerProblem;
    if (chosen < 0 || chosen == j) {
      sum.activityLabel = r.activityLabel;
      sum.folderText = r.folderText;
      sum.publicAddress = r.publicAddress;
      sum.localAddress = r.localAddress;
      sum.peerIdText = r.peerIdText;
      sum.infoHashText = r.infoHashText;
      sum.listenPort = r.listenPort;
      sum.portMapped = r.portMapped;
      sum.mappingFriendlyName = r.mappingFriendlyName;
      sum.mappingModelName = r.mappingModelName;
      sum.launchText = r.launchText;
      sum.speedMode = r.speedMode;
    }
    if (tooltips != nullptr) {
      AppendLine(tooltips->peerIds, Downloader::FormatPeerIdInfo(r.peerIdText));
      AppendLine(tooltips->savePaths, r.folderText);
      AppendLine(tooltips->infoHashes, r.infoHashText);
      AppendLine(tooltips->localAddresses, Downloader::FormatLocalAddressInfo(r.localAddress.c_str(), static_cast<int32_t>(r.listenPort), true));
      AppendLine(tooltips->publicAddresses, r.publicAddress);
    }
  }
  sum.pieceCount = std::min<int64_t>(shift, INT32_MAX);
  sum.timeLeftShown = timeLeftShown ? 1 : 0;
  sum.alert1 = alerts.GetFirst();
  sum.alert2 = alerts.GetSecond();
  sum.alertSeverity = alerts.GetSeverity();
  sum.activity = AggregateActivity(records, count);
  sum.done = sum.activity == 4 ? 1 : 0;
  if (downloadLabel != nullptr && downloadLabel[0] != '\0') sum.activityLabel = downloadLabel;
  // Weighted by size, not averaged: a finished download of 900 bytes and an untouched one of 100
  // give 90%, not 50%.
  sum.percentDone = sum.totalSize == 0 ? 0.0f
                                       : static_cast<float>(static_cast<double>(sum.totalSize - std::min(sum.bytesLeft, sum.totalSize)) *
                                                            100.0 / static_cast<double>(sum.totalSize));
  for (STL::String* text : {&sum.folderText, &sum.publicAddress, &sum.localAddress, &sum.peerIdText, &sum.infoHashText}) {
    text->append("...");
  }
  return sum;
}

// The record's list is cumulative here, and handedOver is the caller's count of entries already
// passed on. With 3 handed over and 5 in the list, entries 3 and 4 are added and the count becomes
// 5. An invalid slot leaves the count as it was.
bool DisplaySlots::Push(int slot, const DisplayRecord& record, uint32_t& handedOver) {
  if (slot < 0 || slot >= kSlotCount) return false;
  Quorvane::Thread::ScopedLock lock(mutex_);
  Slot& s = slots_[slot];
  CopyAllButPieces(s.incoming, record);
  // A list shorter than the count adds nothing, and the count then drops to the list's size.
  const size_t from = std::min<size_t>(handedOver, record.newPieces.size());
  s.incoming.newPieces.insert(s.incoming.newPieces.end(), record.newPieces.begin() + static_cast<std::ptrdiff_t>(from),
                              record.newPieces.end());
  handedOver = static_cast<uint32_t>(record.newPieces.size());
  s.handedOver = handedOver;
  s.changed = true;
  return true;
}

void DisplaySlots::QueueLogLine(const char* text) {
  Quorvane::Time::CalendarTime now{};
  Quorvane::Time::SplitTime(Quorvane::Time::Now() + Quorvane::Time::GetLocalTimeOffset(), &now);
  char stamp[64];
  // The fraction has four digits: 123,456,789 ns divided by 100,000 gives 1234. The stamp is made
  // before the lock is taken, which keeps the lock short.
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d.%04d ", now.month, now.day, now.year % 100, now.hour,
                now.minute, now.second, now.nanosecond / 100000);
  Quorvane::Thread::ScopedLock lock(mutex_);
  logQueue_ += stamp;
  logQueue_ += text != nullptr ? text : "";
  logQueue_ += '\n';
}

// When the slot is unchanged the outputs are left alone and the log lines stay queued. Only this
// slot's flag is tested and cleared, even for an aggregate; a push to another slot raises that
// slot's own flag, and MarkChanged can raise this one.
bool DisplaySlots::Take(int slot, DisplayRecord& shown, std::string& logLines, int aggregateCount, int chosen,
                        const char* downloadLabel, AggregateTooltips* tooltips) {
  if (slot < 0 || slot >= kSlotCount) return false;
  Quorvane::Thread::ScopedLock lock(mutex_);
  Slot& s = slots_[slot];
  if (!s.changed) return false;
  s.changed = false;
  if (aggregateCount > 1) {
    const int count = std::min(aggregateCount, kSlotCount);
    // BuildAggregate needs the records side by side in one array, so they are copied out of the
    // slots.
    std::vector<DisplayRecord> records;
    records.reserve(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) records.push_back(slots_[j].incoming);
    shown = BuildAggregate(records.data(), count, chosen, downloadLabel, tooltips);
    // Every session's pieces were drawn into the aggregate map.
    for (int j = 0; j < count; ++j) slots_[j].incoming.newPieces.clear();
  } else {
    shown = s.incoming;
    s.incoming.newPieces.clear();
  }
  logLines += logQueue_;
  logQueue_.clear();
  return true;
}

std::string DisplaySlots::TakeLogLines() {
  Quorvane::Thread::ScopedLock lock(mutex_);
  std::string lines;
  lines.swap(logQueue_);
  return lines;
}

// Makes the next Take deliver the slot's record again without a new push. Pieces already taken do
// not come back.
void DisplaySlots::MarkChanged(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  Quorvane::Thread::ScopedLock lock(mutex_);
  slots_[slot].changed = true;
}

bool DisplaySlots::IsChanged(int slot) {
  if (slot < 0 || slot >= kSlotCount) return false;
  Quorvane::Thread::ScopedLock lock(mutex_);
  return slots_[slot].changed;
}

// The count as of the last push; Take does not reset it.
uint32_t DisplaySlots::HandedOver(int slot) {
  if (slot < 0 || slot >= kSlotCount) return 0;
  Quorvane::Thread::ScopedLock lock(mutex_);
  return slots_[slot].handedOver;
}

}  // namespace DownloaderInterface
