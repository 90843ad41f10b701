// The piece picker: priority lists from streaming files' segments, groups by the thresholds,
// availability and eligibility, completion and reset, and the byte figures per group.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "Downloader/PieceSelector.h"

using namespace Downloader;

namespace {

using Pieces = std::set<uint32_t>;

// Builds small layouts of files and pieces, gives them to a selector and checks which piece it
// offers next. A file's priorities are the end offsets of its segments, which put its pieces into
// lists, and two thresholds sort the lists into three groups. A selector starts with no
// availability, so the tests first report who has what, then alternate Choose and MarkComplete.
// Choose asks a callback whether each candidate is eligible and answers -1 when there is none.
// Order inside a group depends on the seed, so results are mostly compared as sets.
PieceSelectorFile File(uint64_t length, bool streaming, std::vector<uint64_t> priorities = {}) {
  PieceSelectorFile file;
  file.length = length;
  file.streaming = streaming;
  file.priorities.assign(priorities.begin(), priorities.end());
  return file;
}

// The files lie end to end, and the piece count is rounded up so that a short last piece counts:
// 55 bytes in pieces of 10 give (55 + 9) / 10 = 6.
PieceSelectorLayout Layout(uint64_t pieceLength, std::vector<PieceSelectorFile> files) {
  PieceSelectorLayout layout;
  layout.pieceLength = pieceLength;
  uint64_t total = 0;
  for (const auto& file : files) total += file.length;
  layout.pieceCount = static_cast<uint32_t>((total + pieceLength - 1) / pieceLength);
  layout.files.assign(files.begin(), files.end());
  return layout;
}

PieceBitfield AllWanted(uint32_t count) {
  PieceBitfield wanted(count);
  for (uint32_t i = 0; i < count; ++i) wanted.Set(i, true);
  return wanted;
}

// Passing the same index twice collects just that one list. The set drops the order in which the
// selector holds the pieces, so the cases check membership only.
Pieces List(const PieceSelector& selector, size_t list) {
  Quorvane::STL::Vector<uint32_t> pieces;
  selector.CollectLists(list, list, &pieces);
  return Pieces(pieces.begin(), pieces.end());
}

// Keeps a record of each piece it is asked about, so a test can check the candidates as well as
// the answer. The record grows over successive Choose calls.
class Accepting : public EligibilityCallback {
 public:
  explicit Accepting(std::function<bool(uint32_t)> test = [](uint32_t) { return true; }) : test_(std::move(test)) {}
  bool IsEligible(uint32_t piece) override {
    asked.push_back(piece);
    return test_(piece);
  }
  std::vector<uint32_t> asked;

 private:
  std::function<bool(uint32_t)> test_;
};

// Without this every availability is zero and Choose answers -1 for the whole layout.
void EveryoneHasEverything(PieceSelector& selector, uint32_t count) {
  for (uint32_t piece = 0; piece < count; ++piece) selector.AddHave(piece);
}

// Chooses and completes until nothing is left; the order of the answers.
std::vector<uint32_t> Drain(PieceSelector& selector) {
  std::vector<uint32_t> order;
  Accepting all;
  // Completing the piece is what moves the loop on: a piece left open could be offered again, and
  // the loop would not end.
  for (int32_t piece; (piece = selector.Choose(all)) >= 0;) {
    order.push_back(static_cast<uint32_t>(piece));
    selector.MarkComplete(static_cast<uint32_t>(piece));
  }
  return order;
}

}  // namespace

// Segment i goes to list i, and whatever follows the last entry returns to list 0. With entries 30
// and 60 in a file of 100 bytes, bytes 30 to 59 make list 1 (pieces 3 to 5), while 0 to 29 and 60
// to 99 make list 0. A piece holding bytes of two segments is in both lists: with a boundary at
// 25, piece 2 covers bytes 20 to 29.
TEST(PieceSelector, PriorityListsFromStreamingSegments) {
  struct Case {
    const char* name;
    PieceSelectorLayout layout;
    std::vector<Pieces> lists;
  };
  const std::vector<Case> cases = {
      {"no priorities: one list of every piece", Layout(10, {File(35, true), File(20, false)}), {{0, 1, 2, 3, 4, 5}}},
      {"two segments and the rest", Layout(10, {File(100, true, {30, 60})}), {{0, 1, 2, 6, 7, 8, 9}, {3, 4, 5}}},
      {"three segments", Layout(10, {File(100, true, {20, 50, 70})}), {{0, 1, 7, 8, 9}, {2, 3, 4}, {5, 6}}},
      {"a piece across a boundary is in both lists", Layout(10, {File(60, true, {25, 45})}), {{0, 1, 2, 4, 5}, {2, 3, 4}}},
      {"a streaming file with one entry goes to list 0", Layout(10, {File(20, true, {5}), File(40, true, {10, 30})}),
       {{0, 1, 2, 5}, {3, 4}}},
      {"offsets are inside their file", Layout(10, {File(30, false), File(30, true, {10, 20})}),
       {{0, 1, 2, 3, 5}, {4}}},
      {"entries past the file end are cut to it", Layout(10, {File(30, true, {10, 1000})}), {{0}, {1, 2}}},
      {"loose files' pieces join list 0", Layout(10, {File(30, true, {10, 20}), File(25, false)}),
       {{0, 2, 3, 4, 5}, {1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PieceSelector selector(c.layout, 0, 1, AllWanted(c.layout.pieceCount), 1);
    ASSERT_EQ(selector.ListCount(), c.lists.size());
    for (size_t i = 0; i < c.lists.size(); ++i) EXPECT_EQ(List(selector, i), c.lists[i]) << "list " << i;
  }
}

// Lists up to the first threshold form group A, those after it up to the second form B, and the
// rest form C. The first group with unfinished pieces decides alone. If its pieces are all refused
// or unavailable the answer is -1, even when a later group could supply one.
TEST(PieceSelector, GroupsDecideBeforeAvailability) {
  // Three segments of 4 pieces each: list i holds pieces 4i to 4i + 3.
  const PieceSelectorLayout layout = Layout(10, {File(120, true, {40, 80, 120})});
  struct Case {
    const char* name;
    int64_t first, second;
    std::function<bool(uint32_t)> eligible;
    std::function<int32_t(uint32_t)> availability;  // per piece
    Pieces answers;                                 // any of these; empty: -1
  };
  const auto everyone = [](uint32_t) { return 1; };
  const std::vector<Case> cases = {
      {"group A first", 0, 1, [](uint32_t) { return true; }, everyone, {0, 1, 2, 3}},
      {"whatever the availability", 0, 1, [](uint32_t) { return true; },
       [](uint32_t p) { return p < 4 ? 1 : 50; }, {0, 1, 2, 3}},
      {"A refuses: B is not asked", 0, 1, [](uint32_t p) { return p >= 4; }, everyone, {}},
      {"A unavailable counts as refusing", 0, 1, [](uint32_t) { return true; },
       [](uint32_t p) { return p < 4 ? 0 : 1; }, {}},
      {"lists 0 and 1 both in A", 1, 1, [](uint32_t p) { return p >= 4; }, everyone, {4, 5, 6, 7}},
      {"list 0 in B when the first threshold is -1", -1, 0, [](uint32_t) { return true; }, everyone, {0, 1, 2, 3}},
      {"all in C", -1, -1, [](uint32_t p) { return p >= 8; }, everyone, {8, 9, 10, 11}},
      {"a piece nobody has is never chosen", 5, 5, [](uint32_t) { return true; },
       [](uint32_t p) { return p == 6 ? 1 : 0; }, {6}},
      {"nothing anywhere", 5, 5, [](uint32_t) { return true; }, [](uint32_t) { return 0; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PieceSelector selector(layout, c.first, c.second, AllWanted(layout.pieceCount), 3);
    for (uint32_t piece = 0; piece < layout.pieceCount; ++piece)
      for (int32_t i = 0; i < c.availability(piece); ++i) selector.AddHave(piece);
    Accepting test(c.eligible);
    const int32_t answer = selector.Choose(test);
    if (c.answers.empty()) {
      EXPECT_EQ(answer, -1);
    } else {
      EXPECT_TRUE(c.answers.count(static_cast<uint32_t>(answer))) << answer;
    }
    // Only available, not-done pieces of the chosen group were asked about.
    for (uint32_t asked : test.asked) EXPECT_GT(selector.Availability(asked), 0);
  }
}

// Thresholds 0 and 1 give each of the three lists its own group. Completing pieces 0 to 2 empties
// group A, and only then does B get its turn, so the order splits into threes. Inside each three
// the order is left open.
TEST(PieceSelector, SegmentsAreTakenInPriorityOrder) {
  const PieceSelectorLayout layout = Layout(10, {File(90, true, {30, 60, 90})});
  PieceSelector selector(layout, 0, 1, AllWanted(layout.pieceCount), 5);
  EveryoneHasEverything(selector, layout.pieceCount);
  const std::vector<uint32_t> order = Drain(selector);
  ASSERT_EQ(order.size(), 9u);
  EXPECT_EQ(Pieces(order.begin(), order.begin() + 3), (Pieces{0, 1, 2}));
  EXPECT_EQ(Pieces(order.begin() + 3, order.begin() + 6), (Pieces{3, 4, 5}));
  EXPECT_EQ(Pieces(order.begin() + 6, order.end()), (Pieces{6, 7, 8}));
  EXPECT_EQ(selector.GroupSize(0) + selector.GroupSize(1) + selector.GroupSize(2), 0u);
}

// One-byte pieces make 1000 pieces in a single list. The sorted copy shows that no piece is lost
// or repeated, and the set of orders shows that the three seeds give three different shuffles.
TEST(PieceSelector, OneListIsShuffled) {
  const PieceSelectorLayout layout = Layout(1, {File(1000, false)});
  std::set<std::vector<uint32_t>> orders;
  for (uint64_t seed : {1, 2, 3}) {
    PieceSelector selector(layout, 0, 0, AllWanted(1000), seed);
    EveryoneHasEverything(selector, 1000);
    std::vector<uint32_t> order = Drain(selector);
    std::vector<uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), 1000u);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(sorted[i], i);  // every piece, once
    EXPECT_NE(order, sorted);
    orders.insert(order);
  }
  EXPECT_EQ(orders.size(), 3u);
}

TEST(PieceSelector, CompletionUnwantedPiecesAndReset) {
  const PieceSelectorLayout layout = Layout(10, {File(50, false), File(50, false)});
  PieceBitfield wanted = AllWanted(10);
  for (uint32_t piece = 5; piece < 10; ++piece) wanted.Set(piece, false);  // the second file is not wanted
  PieceSelector selector(layout, 0, 0, wanted, 9);
  EveryoneHasEverything(selector, 10);
  // An unwanted piece counts as done from the start, though it is available.
  EXPECT_TRUE(selector.IsDone(7));
  selector.MarkComplete(2);
  // Five pieces are wanted and one is complete, which leaves four.
  EXPECT_EQ(selector.GroupSize(0), 4u);
  Accepting all;
  std::vector<uint32_t> order = Drain(selector);
  EXPECT_EQ(Pieces(order.begin(), order.end()), (Pieces{0, 1, 3, 4}));

  // After a reset nothing is available or done until told again.
  selector.Reset();
  EXPECT_EQ(selector.Choose(all), -1);
  EveryoneHasEverything(selector, 10);
  selector.MarkComplete(0);
  order = Drain(selector);
  // Piece 2 is back because the reset dropped its completion. Pieces 5 to 9 stay out, so the
  // wanted set outlives the reset.
  EXPECT_EQ(Pieces(order.begin(), order.end()), (Pieces{1, 2, 3, 4}));
}

TEST(PieceSelector, AvailabilityNeverBelowZeroAndIndicesChecked) {
  const PieceSelectorLayout layout = Layout(10, {File(30, false)});
  PieceSelector selector(layout, 0, 0, AllWanted(3), 1);
  // Availability must stay at 0 here. If it fell to -1, the two additions and one removal below
  // would end at 0 instead of 1.
  selector.RemoveHave(1);
  EXPECT_EQ(selector.Availability(1), 0);
  selector.AddHave(1);
  selector.AddHave(1);
  selector.RemoveHave(1);
  EXPECT_EQ(selector.Availability(1), 1);
  // Index 3 is the first past the three pieces, and UINT32_MAX is the extreme. Both must be
  // ignored without touching a real piece.
  selector.AddHave(3);
  selector.AddHave(UINT32_MAX);
  selector.MarkComplete(UINT32_MAX);
  EXPECT_EQ(selector.Availability(3), 0);
  Accepting all;
  EXPECT_EQ(selector.Choose(all), 1);
}

TEST(PieceSelector, ManyCompletionsKeepTheGroupsRight) {
  // Enough completions to compact the group several times.
  const uint32_t count = 5000;
  const PieceSelectorLayout layout = Layout(1, {File(count, false)});
  PieceSelector selector(layout, 0, 0, AllWanted(count), 11);
  EveryoneHasEverything(selector, count);
  // Takes out the even pieces, 2500 of 5000. The drain below must then return exactly the odd
  // ones, so the group's size and its contents are checked against each other.
  for (uint32_t piece = 0; piece < count; piece += 2) selector.MarkComplete(piece);
  EXPECT_EQ(selector.GroupSize(0), count / 2);
  const std::vector<uint32_t> order = Drain(selector);
  ASSERT_EQ(order.size(), count / 2);
  for (uint32_t piece : order) EXPECT_EQ(piece % 2, 1u);
}

TEST(PieceSelector, EligibilityDelegateCallsTheOwner) {
  struct Owner {
    bool WantsPiece(uint32_t piece) {
      ++calls;
      return piece == wanted;
    }
    uint32_t wanted = 2;
    int calls = 0;
  } owner;
  const PieceSelectorLayout layout = Layout(10, {File(40, false)});
  PieceSelector selector(layout, 0, 0, AllWanted(4), 1);
  EveryoneHasEverything(selector, 4);
  EligibilityDelegate<Owner> delegate(&owner, &Owner::WantsPiece);
  EXPECT_EQ(selector.Choose(delegate), 2);
  // How many pieces are refused before piece 2 depends on the shuffle, so only a lower bound is
  // fixed.
  EXPECT_GE(owner.calls, 1);
}

TEST(PieceSelector, BytesPerGroup) {
  // Segment 0 = pieces 0-1 plus the rest 4-5 (the last piece, 5 bytes), segment 1 = pieces 2-3.
  const PieceSelectorLayout layout = Layout(10, {File(55, true, {20, 40})});
  PieceSelector selector(layout, 0, 1, AllWanted(6), 1);
  const auto totals = selector.GroupTotals(10, 5);
  // Pieces 0, 1 and 4 give 30 bytes and the short piece 5 adds 5, which makes 35. Pieces 2 and 3
  // give 20, and no list falls in the third group.
  EXPECT_EQ(totals, (PieceSelector::GroupBytes{35, 20, 0}));
  EXPECT_EQ(selector.GroupDone(totals, 10, 5, 5), (PieceSelector::GroupBytes{0, 0, 0}));
  selector.MarkComplete(5);
  EXPECT_EQ(selector.GroupDone(totals, 10, 5, 5), (PieceSelector::GroupBytes{5, 0, 0}));
  selector.MarkComplete(0);
  selector.MarkComplete(3);
  // Piece 0 adds 10 to the 5 bytes already done in the first group, and piece 3 puts 10 in the
  // second.
  EXPECT_EQ(selector.GroupDone(totals, 10, 5, 5), (PieceSelector::GroupBytes{15, 10, 0}));
  // New thresholds count for the totals at once.
  selector.SetThresholds(-1, 0);
  // List 0 is now in the second group and list 1 in the third. The three completed pieces are
  // still counted, since totals cover done and open pieces alike.
  EXPECT_EQ(selector.GroupTotals(10, 5), (PieceSelector::GroupBytes{0, 35, 20}));
}
