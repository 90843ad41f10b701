/*
 * Chooses the next piece to fetch from lists cut out of the file layout. The constructor builds
 * the lists, removes unwanted pieces, shuffles each list and joins them into three groups by two
 * thresholds on the list index. Choose then walks the first group that still has live entries,
 * using the availability counts that AddHave and RemoveHave maintain and the flags that
 * MarkComplete sets. The lists keep their shuffled order for the object's lifetime; Reset only
 * rebuilds the groups and counters from them.
 */
#include "Downloader/PieceSelector.h"

#include <algorithm>
#include <climits>

#include "Quorvane/Sys/Time.h"

namespace Downloader {

namespace {

using PieceList = Quorvane::STL::Vector<uint32_t>;

// SplitMix64: the shuffle needs no more than well-spread numbers.
class Shuffler {
 public:
  explicit Shuffler(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  void Shuffle(PieceList& list) {
    // Swaps the last unsettled position with a random one at or before it, then shrinks the range;
    // lists of zero or one entry are left alone.
    for (size_t i = list.size(); i > 1; --i) std::swap(list[i - 1], list[Next() % i]);
  }

 private:
  uint64_t state_;
};

// Every piece that holds a byte of [start, end) of the torrent's data.
void AppendRange(uint64_t start, uint64_t end, uint64_t pieceLength, uint32_t pieceCount, PieceList& list) {
  if (end <= start || pieceCount == 0) return;
  // The end is exclusive, so end - 1 is the last byte: with pieces of 100 bytes, [150, 300) gives
  // pieces 1 and 2. The clamp keeps data beyond the last piece from producing invalid numbers.
  const uint64_t last = std::min<uint64_t>((end - 1) / pieceLength, pieceCount - 1ull);
  for (uint64_t piece = start / pieceLength; piece <= last; ++piece) list.push_back(static_cast<uint32_t>(piece));
}

// A file's priorities are offsets that cut it into segments, and segment i goes to list i. With
// pieces of 100 bytes, a streaming file of 1000 bytes at offset 0 with priorities {200, 600} puts
// pieces 0-1 in list 0, 2-5 in list 1 and the uncut rest, 6-9, in list 0 again. A piece that
// straddles a cut enters both lists, so entries can outnumber pieces.
Quorvane::STL::Vector<PieceList> BuildLists(const PieceSelectorLayout& layout) {
  Quorvane::STL::Vector<PieceList> lists;
  const uint32_t count = layout.pieceCount;
  size_t segments = 0;
  for (const PieceSelectorFile& file : layout.files) segments = std::max(segments, file.priorities.size());
  // Without segments all pieces share one list. A zero piece length must also leave here, since
  // AppendRange divides by it.
  if (segments == 0 || layout.pieceLength == 0) {
    lists.emplace_back(count);
    for (uint32_t piece = 0; piece < count; ++piece) lists[0][piece] = piece;
    return lists;
  }
  lists.resize(segments);
  Quorvane::STL::Vector<uint8_t> placed(count, 0);
  uint64_t offset = 0;
  for (const PieceSelectorFile& file : layout.files) {
    const uint64_t start = offset;
    const uint64_t end = start + file.length;
    // The offset moves on before the streaming test, because skipped files still occupy their
    // bytes in the torrent's data.
    offset = end;
    if (!file.streaming) continue;
    if (file.priorities.size() < 2) {
      AppendRange(start, end, layout.pieceLength, count, lists[0]);
      continue;
    }
    // Entries are offsets inside the file; the metainfo may hold any, so each is kept inside it.
    uint64_t previous = start;
    for (size_t i = 0; i < file.priorities.size(); ++i) {
      const uint64_t boundary = start + std::min(file.priorities[i], file.length);
      AppendRange(previous, boundary, layout.pieceLength, count, lists[i]);
      // An offset smaller than an earlier one adds nothing: after 600, a cut at 200 gives
      // AppendRange an end before its start, and previous stays at 600.
      previous = std::max(previous, boundary);
    }
    AppendRange(previous, end, layout.pieceLength, count, lists[0]);
  }
  // Pieces that lie only in loose files belong to no segment; without a list they could never be
  // chosen and the download never completes. They go with the rest of the files, to list 0.
  for (const PieceList& list : lists)
    for (uint32_t piece : list) placed[piece] = 1;
  for (uint32_t piece = 0; piece < count; ++piece)
    if (!placed[piece]) lists[0].push_back(piece);
  return lists;
}

// Mixing in the address gives two live selectors different seeds even when both read the same
// clock value.
uint64_t DefaultSeed(const void* self) {
  return Quorvane::Time::GetMonotonicNanoseconds() ^ reinterpret_cast<uintptr_t>(self);
}

}  // namespace

PieceSelector::PieceSelector(const PieceSelectorLayout& layout, int64_t firstThreshold, int64_t secondThreshold,
                             const PieceBitfield& wanted, uint64_t seed)
    : pieceCount_(std::min<uint32_t>(layout.pieceCount, INT32_MAX)),
      firstThreshold_(firstThreshold),
      secondThreshold_(secondThreshold),
      availability_(pieceCount_, 0),
      done_(pieceCount_),
      unwanted_(pieceCount_) {
  // Choose returns int32_t with -1 for no piece, so the lists must be built from the clamped
  // count.
  PieceSelectorLayout bounded = layout;
  bounded.pieceCount = pieceCount_;
  lists_ = BuildLists(bounded);
  // Unwanted pieces are flagged done and their entries leave the lists before BuildGroups counts
  // them, so live_ starts with only wanted entries.
  for (uint32_t piece = 0; piece < pieceCount_; ++piece) {
    if (wanted.Get(piece)) continue;
    unwanted_.Set(piece, true);
    done_.Set(piece, true);
  }
  for (PieceList& list : lists_)
    list.erase(std::remove_if(list.begin(), list.end(), [&](uint32_t piece) { return unwanted_.Get(piece); }),
               list.end());
  // A nonzero seed makes the order repeatable for the same layout and wanted set.
  Shuffler shuffler(seed != 0 ? seed : DefaultSeed(this));
  for (PieceList& list : lists_) shuffler.Shuffle(list);
  BuildGroups();
}

// Both thresholds are inclusive: with 0 and 2, list 0 is in group 0, lists 1 and 2 in group 1, and
// list 3 onward in group 2. The signed comparison lets a first threshold of -1 leave group 0
// empty.
int PieceSelector::GroupOfList(size_t list) const {
  const int64_t index = static_cast<int64_t>(list);
  if (index <= firstThreshold_) return 0;
  if (index <= secondThreshold_) return 1;
  return 2;
}

// Counts all list entries as live without looking at done_, so it has to run while done_ holds
// only unwanted pieces, which have no entries.
void PieceSelector::BuildGroups() {
  for (int group = 0; group < 3; ++group) {
    groups_[group].clear();
    occurrences_[group].assign(pieceCount_, 0);
    live_[group] = 0;
    dead_[group] = 0;
  }
  for (size_t list = 0; list < lists_.size(); ++list) {
    const int group = GroupOfList(list);
    groups_[group].insert(groups_[group].end(), lists_[list].begin(), lists_[list].end());
    // A count and not a flag, because one piece can stand several times in a group, for instance
    // when two files share it.
    for (uint32_t piece : lists_[list]) ++occurrences_[group][piece];
    live_[group] += lists_[list].size();
  }
}

void PieceSelector::AddHave(uint32_t piece) {
  if (piece < pieceCount_) ++availability_[piece];
}

void PieceSelector::RemoveHave(uint32_t piece) {
  // The test against zero keeps a surplus removal from driving the count negative, which Choose
  // would take for available.
  if (piece < pieceCount_ && availability_[piece] > 0) --availability_[piece];
}

void PieceSelector::MarkComplete(uint32_t piece) {
  if (piece >= pieceCount_) return;
  for (int group = 0; group < 3; ++group) {
    const uint32_t entries = occurrences_[group][piece];
    if (entries == 0) continue;
    occurrences_[group][piece] = 0;
    live_[group] -= entries;
    dead_[group] += entries;
    // Entries of done pieces are skipped by Choose; dropping them once they outnumber the
    // candidates keeps every walk short at the same amortised cost.
    if (dead_[group] > 64 && dead_[group] > live_[group]) Compact(group);
    break;
  }
  done_.Set(piece, true);
}

// remove_if keeps the shuffled order of the remaining entries. live_ needs no change, since the
// dropped entries were subtracted from it when their occurrence count was zeroed.
void PieceSelector::Compact(int group) {
  PieceList& entries = groups_[group];
  const Quorvane::STL::Vector<uint32_t>& occurrences = occurrences_[group];
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](uint32_t piece) { return occurrences[piece] == 0; }),
                entries.end());
  dead_[group] = 0;
}

// Returns the first piece in shuffled order that is not done, is held by some peer and passes the
// callback. The choice changes no state, so the same piece can come back on the next call;
// avoiding that is up to the callback. A later group is reached only when the live counts of the
// earlier ones are zero.
int32_t PieceSelector::Choose(EligibilityCallback& eligibility) {
  int group = 0;
  while (group < 3 && live_[group] == 0) ++group;
  if (group == 3) return -1;
  const uint8_t* done = done_.Entries();
  const int32_t* availability = availability_.data();
  for (uint32_t piece : groups_[group]) {
    if (done[piece] != 0 || availability[piece] == 0) continue;
    if (eligibility.IsEligible(piece)) return static_cast<int32_t>(piece);
  }
  // No candidate of the group passes: nothing to fetch for now. Handing out a piece the caller
  // refused would ask a peer for a piece it lacks.
  return -1;
}

// Only stores the values; groups_ keeps its membership until BuildGroups next runs, as it does in
// Reset.
void PieceSelector::SetThresholds(int64_t first, int64_t second) {
  firstThreshold_ = first;
  secondThreshold_ = second;
}

void PieceSelector::Reset() {
  std::fill(availability_.begin(), availability_.end(), 0);
  // The fresh bitfield also forgets the unwanted pieces, so they are flagged again.
  done_ = PieceBitfield(pieceCount_);
  for (uint32_t piece = 0; piece < pieceCount_; ++piece)
    if (unwanted_.Get(piece)) done_.Set(piece, true);
  BuildGroups();
}

void PieceSelector::CollectLists(size_t first, size_t last, Quorvane::STL::Vector<uint32_t>* out) const {
  if (lists_.empty()) return;
  // last is inclusive. The empty check above keeps size() - 1 from wrapping, and a first beyond
  // the clamped last appends nothing.
  last = std::min(last, lists_.size() - 1);
  for (size_t list = first; list <= last; ++list) out->insert(out->end(), lists_[list].begin(), lists_[list].end());
}

PieceSelector::GroupBytes PieceSelector::GroupTotals(uint64_t pieceLength, uint64_t lastPieceSize) const {
  GroupBytes totals = {0, 0, 0};
  const uint32_t lastPiece = pieceCount_ > 0 ? pieceCount_ - 1 : 0;
  // Usually negative: with pieces of 100 bytes and a last piece of 30 it is -70, so a list of
  // three pieces that includes the last totals 300 - 70 = 230.
  const int64_t lastCorrection = static_cast<int64_t>(lastPieceSize) - static_cast<int64_t>(pieceLength);
  for (size_t list = 0; list < lists_.size(); ++list) {
    int64_t& total = totals[GroupOfList(list)];
    total += static_cast<int64_t>(lists_[list].size() * pieceLength);
    // The last piece counts with its own size wherever it lies.
    if (pieceCount_ > 0) total += lastCorrection * std::count(lists_[list].begin(), lists_[list].end(), lastPiece);
  }
  return totals;
}

// Subtracts the bytes of the entries still live from the totals, with the same last-piece
// correction as GroupTotals. With a total of 230 and two live entries, one of them the last piece,
// 200 - 70 = 130 remain and 100 are done. The totals must come from the same sizes and grouping as
// live_.
PieceSelector::GroupBytes PieceSelector::GroupDone(const GroupBytes& totals, uint64_t pieceLength, uint32_t lastPiece,
                                                   uint64_t lastPieceSize) const {
  GroupBytes done = totals;
  const int64_t lastCorrection = static_cast<int64_t>(lastPieceSize) - static_cast<int64_t>(pieceLength);
  for (int group = 0; group < 3; ++group) {
    int64_t remaining = static_cast<int64_t>(live_[group] * pieceLength);
    if (lastPiece < pieceCount_) remaining += lastCorrection * occurrences_[group][lastPiece];
    done[group] -= remaining;
  }
  return done;
}

}  // namespace Downloader
