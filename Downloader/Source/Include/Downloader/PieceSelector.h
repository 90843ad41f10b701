// The piece picker. Pieces are ordered by the download priority that the torrent gives to parts
// of its streaming files: priority list i holds the pieces of segment i, shuffled. Lists up to
// the first threshold form group A, those up to the second group B, the rest group C. A choice
// searches only the first non-empty group, in order, for a piece that is not done, that some
// source has, and that the caller's test accepts.
#pragma once

#include <array>
#include <cstdint>

#include "Downloader/EligibilityCallback.h"
#include "Downloader/PieceBitfield.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// What the picker needs of the torrent: its pieces and, per file in torrent order, the length,
// whether it is a streaming file, and the byte offsets inside it that end its priority segments
// (increasing).
struct PieceSelectorFile {
  uint64_t length = 0;
  bool streaming = false;
  Quorvane::STL::Vector<uint64_t> priorities;
};

struct PieceSelectorLayout {
  uint64_t pieceLength = 0;
  uint32_t pieceCount = 0;
  Quorvane::STL::Vector<PieceSelectorFile> files;
};

class PieceSelector {
 public:
  using GroupBytes = std::array<int64_t, 3>;  // groups A, B, C

  // wanted: the store's wanted pieces; the others are done from the start and never chosen.
  // The shuffle draws from seed (0: a seed of its own).
  PieceSelector(const PieceSelectorLayout& layout, int64_t firstThreshold, int64_t secondThreshold,
                const PieceBitfield& wanted, uint64_t seed = 0);

  // Sources that have the piece; never below 0. Indices past the end change nothing.
  void AddHave(uint32_t piece);
  void RemoveHave(uint32_t piece);
  // The piece leaves the first group that holds it and is never chosen again until Reset.
  void MarkComplete(uint32_t piece);
  // The first eligible candidate of the most urgent non-empty group; -1 when none of that
  // group's available pieces passes the test.
  int32_t Choose(EligibilityCallback& eligibility);

  // Kept for GroupTotals, CollectLists and the next Reset; the groups stay as they are.
  void SetThresholds(int64_t first, int64_t second);
  // Availability 0, nothing done, groups rebuilt from the lists with the current thresholds.
  void Reset();

  size_t ListCount() const { return lists_.size(); }
  // Appends the pieces of lists first to min(last, ListCount() - 1), in list order.
  void CollectLists(size_t first, size_t last, Quorvane::STL::Vector<uint32_t>* out) const;
  // Bytes of each group's pieces, by the current thresholds.
  GroupBytes GroupTotals(uint64_t pieceLength, uint64_t lastPieceSize) const;
  // Bytes of each group's pieces that are complete: the total less what is still a candidate.
  GroupBytes GroupDone(const GroupBytes& totals, uint64_t pieceLength, uint32_t lastPiece, uint64_t lastPieceSize) const;

  int32_t Availability(uint32_t piece) const { return piece < availability_.size() ? availability_[piece] : 0; }
  bool IsDone(uint32_t piece) const { return done_.Get(piece); }
  // Candidates still in a group (0 = A, 1 = B, 2 = C).
  uint64_t GroupSize(int group) const { return live_[group]; }

 private:
  int GroupOfList(size_t list) const;
  void BuildGroups();
  void Compact(int group);

  uint32_t pieceCount_;
  int64_t firstThreshold_;
  int64_t secondThreshold_;
  Quorvane::STL::Vector<int32_t> availability_;
  PieceBitfield done_;
  PieceBitfield unwanted_;
  Quorvane::STL::Vector<Quorvane::STL::Vector<uint32_t>> lists_;
  // The candidates in order of choice. A completed piece's entries stay until the group is
  // compacted; occurrences_ counts the entries of each piece that are still candidates.
  Quorvane::STL::Vector<uint32_t> groups_[3];
  Quorvane::STL::Vector<uint32_t> occurrences_[3];
  uint64_t live_[3] = {0, 0, 0};
  uint64_t dead_[3] = {0, 0, 0};
};

}  // namespace Downloader
