// The hand-over from session threads to the window, the aggregate view of several sessions and
// the piece map's pixels.
#include "DownloaderInterface/DisplaySlots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DownloaderInterface/PieceMap.h"

namespace {

using DownloaderInterface::AggregateTooltips;
using DownloaderInterface::BuildAggregate;
using DownloaderInterface::DisplayRecord;
using DownloaderInterface::DisplaySlots;
using DownloaderInterface::PieceMap;

// The fields not set here keep their defaults; tests that need pieces, rates or texts fill them in
// afterwards.
DisplayRecord Record(int32_t activity, uint64_t total, uint64_t left) {
  DisplayRecord r;
  r.activity = activity;
  r.totalSize = total;
  r.bytesLeft = left;
  return r;
}

TEST(DisplaySlots, OnlyPiecesNotHandedOverYetReachTheWindowAndUndrawnOnesAreKept) {
  DisplaySlots slots;
  DisplayRecord r = Record(3, 100, 90);
  // newPieces is the session's whole list so far, and handed counts how many of its entries the
  // slots already took. Push takes the entries after that count and moves it on: from 0 to 2 here,
  // then to 3 when only -3 is new. A negative entry is a bad piece p written as -1 - p, so -3 is
  // piece 2.
  r.newPieces = {0, 1};
  uint32_t handed = 0;
  ASSERT_TRUE(slots.Push(4, r, handed));
  EXPECT_EQ(handed, 2u);
  // A second record before the window took the first: the first two stay, one is new.
  r.newPieces = {0, 1, -3};
  r.bytesLeft = 80;
  ASSERT_TRUE(slots.Push(4, r, handed));
  EXPECT_EQ(handed, 3u);
  DisplayRecord shown;
  std::string log;
  ASSERT_TRUE(slots.Take(4, shown, log));
  // The figures are those of the latest record, while the pieces of both records have been
  // gathered.
  EXPECT_EQ(shown.bytesLeft, 80u);
  EXPECT_EQ(std::vector<int32_t>(shown.newPieces.begin(), shown.newPieces.end()), (std::vector<int32_t>{0, 1, -3}));
  // Nothing changed since: nothing to draw.
  EXPECT_FALSE(slots.Take(4, shown, log));
  r.newPieces = {0, 1, -3, 7};
  slots.Push(4, r, handed);
  ASSERT_TRUE(slots.Take(4, shown, log));
  EXPECT_EQ(std::vector<int32_t>(shown.newPieces.begin(), shown.newPieces.end()), (std::vector<int32_t>{7}));
  // A session that restarted counts from 0 again.
  handed = 0;
  // With the count back at 0, the shorter list is taken from its start, and piece 2 arrives.
  r.newPieces = {2};
  slots.Push(4, r, handed);
  ASSERT_TRUE(slots.Take(4, shown, log));
  EXPECT_EQ(std::vector<int32_t>(shown.newPieces.begin(), shown.newPieces.end()), (std::vector<int32_t>{2}));
}

TEST(DisplaySlots, ASlotBeyondTheThirtyTwoIsNeverDisplayed) {
  DisplaySlots slots;
  uint32_t handed = 0;
  DisplayRecord r = Record(3, 10, 5);
  r.newPieces = {1};
  // Slots run from 0 to 31. A refused record leaves the count alone, so its pieces are not taken
  // for delivered.
  EXPECT_FALSE(slots.Push(32, r, handed));
  EXPECT_FALSE(slots.Push(-1, r, handed));
  EXPECT_EQ(handed, 0u);
  EXPECT_TRUE(slots.Push(31, r, handed));
}

TEST(DisplaySlots, LogLinesAreStampedAndMoveWithTheRedraw) {
  DisplaySlots slots;
  slots.QueueLogLine("first");
  slots.QueueLogLine("second");
  uint32_t handed = 0;
  // Take returns something only for a slot with a change, so a record is pushed to bring the
  // queued lines along.
  slots.Push(0, Record(3, 1, 1), handed);
  DisplayRecord shown;
  std::string log;
  ASSERT_TRUE(slots.Take(0, shown, log));
  // "MM/DD/YY hh:mm:ss.tttt text\n" twice.
  ASSERT_EQ(log.size(), 2 * 23 + 6 + 7);
  // The stamp is 8 characters of date, a space, 8 of time, a point, 4 digits and a space, 23 in
  // all. The point is therefore at index 17 and the text starts at 23.
  EXPECT_EQ(log[2], '/');
  EXPECT_EQ(log[17], '.');
  EXPECT_EQ(log.substr(23, 6), "first\n");
  // Take moved the lines out, so they cannot be logged a second time.
  EXPECT_EQ(slots.TakeLogLines(), "");
}

// Sessions push from their own threads while the main thread takes: every piece is drawn once.
TEST(DisplaySlots, PiecesPushedFromSessionThreadsAreDrawnExactlyOnce) {
  DisplaySlots slots;
  constexpr int kSessions = 4, kPieces = 3000;
  std::atomic<int> running{kSessions};
  std::vector<std::thread> sessions;
  for (int s = 0; s < kSessions; ++s) {
    // The session number is captured by value because the loop goes on changing s. The record and
    // its count belong to the thread, so the sessions meet only in the slots.
    sessions.emplace_back([&, s] {
      DisplayRecord r = Record(3, kPieces, kPieces);
      uint32_t handed = 0;
      for (int p = 0; p < kPieces; ++p) {
        r.newPieces.push_back(p);
        // Several pieces are gathered between pushes. The last multiple of 7 is 2996, so without
        // the second condition pieces 2997 to 2999 would never be pushed.
        if (p % 7 == 0 || p == kPieces - 1) slots.Push(s, r, handed);
      }
      // This comes after the thread's last push, so the main loop does not stop while a session
      // still has pieces to hand over.
      --running;
    });
  }
  std::vector<std::vector<int>> drawn(kSessions, std::vector<int>(kPieces, 0));
  const auto drain = [&] {
    for (int s = 0; s < kSessions; ++s) {
      DisplayRecord shown;
      std::string log;
      if (slots.Take(s, shown, log)) {
        for (int32_t p : shown.newPieces) ++drawn[s][static_cast<size_t>(p)];
      }
    }
  };
  while (running.load() > 0) drain();
  for (auto& t : sessions) t.join();
  // Records pushed after the loop's last pass are still waiting. With the threads joined no more
  // can come, so one further pass is enough.
  drain();
  for (int s = 0; s < kSessions; ++s) {
    for (int p = 0; p < kPieces; ++p) ASSERT_EQ(drawn[s][static_cast<size_t>(p)], 1) << "session " << s << " piece " << p;
  }
}

struct ActivityCase {
  std::vector<int32_t> activities;
  int32_t expected;
};

TEST(AggregateView, TheActivityOfSeveralSessions) {
  // In these cases 2 wins over 3, and 3 over 4. 4, 5 and 6 come through only when all sessions
  // share them; other mixes, and sessions that are all at 1, give 0.
  const ActivityCase cases[] = {
      {{2, 3}, 2}, {{3, 4}, 3}, {{4, 4}, 4}, {{5, 5}, 5}, {{4, 5}, 0},
      {{0, 0}, 0}, {{6, 6}, 6}, {{6, 1}, 0}, {{1, 1}, 0}, {{4, 4, 3}, 3},
  };
  for (const ActivityCase& c : cases) {
    std::vector<DisplayRecord> records;
    for (int32_t a : c.activities) records.push_back(Record(a, 10, 5));
    EXPECT_EQ(BuildAggregate(records.data(), static_cast<int>(records.size()), -1, "", nullptr).activity, c.expected)
        << testing::PrintToString(c.activities);
  }
}

TEST(AggregateView, SumsTheFiguresAndShiftsEachSessionsPieces) {
  std::vector<DisplayRecord> records = {Record(3, 1000, 400), Record(3, 3000, 600)};
  records[0].pieceCount = 10;
  // The first session has pieces 0 to 9 and is not shifted: bad piece 4 stays -5, and entry 10 is
  // dropped.
  records[0].newPieces = {0, 9, -1 - 4, 10 /* not one of its pieces */};
  records[0].timeLeft = 50;
  records[0].timeLeftShown = 1;
  records[0].alert1 = 2;
  records[0].alert2 = 1;
  records[0].downloadRate = 7;
  records[0].folderText = "/first";
  records[0].peerIdText = "A";
  records[1].pieceCount = 20;
  // The second session's pieces move up by the first one's 10: piece 0 becomes 10, and bad piece
  // 19 becomes bad piece 29, written -30. Piece 20 is outside its range of 0 to 19 and is dropped.
  records[1].newPieces = {0, -1 - 19, -1 - 20 /* beyond */};
  records[1].timeLeft = 90;
  records[1].timeLeftShown = 0;
  records[1].alert1 = 1;
  records[1].alert2 = 12;
  records[1].downloadRate = 5;
  records[1].folderText = "/second";
  records[1].peerIdText = "B";
  records[1].connections.resize(2);
  AggregateTooltips tips;
  const DisplayRecord sum = BuildAggregate(records.data(), 2, -1, "", &tips);
  EXPECT_EQ(sum.totalSize, 4000u);
  EXPECT_EQ(sum.bytesLeft, 1000u);
  EXPECT_EQ(sum.downloadRate, 12u);
  // 3000 of 4000 bytes are there, which is 75 percent. It is worked out from the sums and not
  // averaged from the sessions' 60 and 80 percent.
  EXPECT_FLOAT_EQ(sum.percentDone, 75.0f);
  EXPECT_EQ(sum.pieceCount, 30);
  EXPECT_EQ(std::vector<int32_t>(sum.newPieces.begin(), sum.newPieces.end()), (std::vector<int32_t>{0, 9, -5, 10, -30}));
  // The sessions' times are not added up: the result is 90, not 140.
  EXPECT_EQ(sum.timeLeft, 90u);
  EXPECT_EQ(sum.timeLeftShown, 0);
  // Alerts 2, 1, 12 in order of appearance; 12 makes it severe.
  EXPECT_EQ(sum.alert1, 2);
  EXPECT_EQ(sum.alert2, 1);
  EXPECT_EQ(sum.alertSeverity, 3);
  EXPECT_EQ(sum.connections.size(), 2u);
  // The last session's texts, marked as one of several.
  EXPECT_EQ(sum.folderText, "/second...");
  EXPECT_EQ(tips.savePaths, "/first\r\n/second");
  // The chosen session's texts instead, and the download label over the activity label.
  const DisplayRecord chosen = BuildAggregate(records.data(), 2, 0, "Patch", nullptr);
  EXPECT_EQ(chosen.folderText, "/first...");
  EXPECT_EQ(chosen.activityLabel, "Patch");
  // No alerts: severity 1.
  records[0].alert1 = records[0].alert2 = records[1].alert1 = records[1].alert2 = 0;
  EXPECT_EQ(BuildAggregate(records.data(), 2, -1, "", nullptr).alertSeverity, 1);
}

TEST(AggregateView, TheSlotsBuildItFromEverySessionWhenTheCurrentOneChanged) {
  DisplaySlots slots;
  uint32_t a = 0, b = 0;
  DisplayRecord first = Record(4, 100, 0), second = Record(3, 100, 50);
  first.pieceCount = second.pieceCount = 4;
  first.newPieces = {3};
  second.newPieces = {1};
  slots.Push(0, first, a);
  slots.Push(1, second, b);
  DisplayRecord shown;
  std::string log;
  // The last argument is the number of sessions. Slot 1 has the change, but the pieces of slot 0
  // are taken too: its piece 3 stays 3, and piece 1 of the second session becomes 5 after the
  // first one's 4.
  ASSERT_TRUE(slots.Take(1, shown, log, 2));
  EXPECT_EQ(shown.activity, 3);
  EXPECT_EQ(shown.bytesLeft, 50u);
  EXPECT_EQ(std::vector<int32_t>(shown.newPieces.begin(), shown.newPieces.end()), (std::vector<int32_t>{3, 5}));
  // Drawn: the next aggregate brings no piece twice.
  slots.MarkChanged(1);
  ASSERT_TRUE(slots.Take(1, shown, log, 2));
  EXPECT_TRUE(shown.newPieces.empty());
}

// Pixel bytes of a map after the pieces.
std::vector<uint8_t> Pixel(const PieceMap& map, int x) { return {map.PixelAt(x), map.PixelAt(x) + 4}; }

TEST(PieceMap, ANarrowMapShowsTheShareOfStoredPiecesAndABadPieceTurnsThePixelRed) {
  PieceMap map;
  // 1000 pieces on 100 pixels make ten pieces a pixel: pixel 0 stands for pieces 0 to 9, pixel 2
  // for 20 to 29.
  ASSERT_TRUE(map.Create(100, 1000));
  EXPECT_FALSE(map.IsWide());
  EXPECT_EQ(Pixel(map, 0), (std::vector<uint8_t>{0x40, 0x13, 0x13, 0xFF}));
  map.Apply({0, 1, 2, 3, 4});  // half of pixel 0's ten pieces
  // Five of ten pieces give half of the full colour 145, 36, 0, 255, with fractions cut off: 72.5
  // becomes 72 and 127.5 becomes 127.
  EXPECT_EQ(Pixel(map, 0), (std::vector<uint8_t>{72, 18, 0, 127}));
  map.Apply({5, 6, 7, 8, 9});
  EXPECT_EQ(Pixel(map, 0), (std::vector<uint8_t>{145, 36, 0, 255}));
  map.Apply({25, -1 - 27});  // pixel 2: one stored, one bad
  // One bad piece outweighs the pixel's stored ones, and the red is opaque, not scaled by a share.
  EXPECT_EQ(Pixel(map, 2), (std::vector<uint8_t>{255, 0, 0, 255}));
  // A good piece later does not clear the red of its neighbour.
  map.Apply({28});
  EXPECT_EQ(Pixel(map, 2), (std::vector<uint8_t>{255, 0, 0, 255}));
  map.Apply({999, 1000, -1 - 1000});  // the last piece; two outside the map
  // One piece in ten gives a tenth of the full colour, cut to 14, 3, 0, 25. The two entries for
  // piece 1000 are ignored, as the last piece is 999.
  EXPECT_EQ(Pixel(map, 99), (std::vector<uint8_t>{14, 3, 0, 25}));
  const auto picture = map.Picture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->PixelWidth(), 100);
  EXPECT_EQ(picture->PixelHeight(), 1);
}

TEST(PieceMap, AWideMapPaintsEachPieceAcrossItsPixels) {
  PieceMap map;
  // 100 pieces on 500 pixels give each piece five: piece 3 covers pixels 15 to 19, piece 7 covers
  // 35 to 39.
  ASSERT_TRUE(map.Create(500, 100));
  EXPECT_TRUE(map.IsWide());
  map.Apply({3, -1 - 7});
  for (int x = 15; x < 20; ++x) EXPECT_EQ(Pixel(map, x), (std::vector<uint8_t>{0x91, 0x24, 0x00, 0xFF})) << x;
  for (int x = 35; x < 40; ++x) EXPECT_EQ(Pixel(map, x), (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF})) << x;
  // Pixels 14 and 20 lie directly on either side of piece 3 and must keep the background, which
  // would reveal a range that is off by one.
  EXPECT_EQ(Pixel(map, 14), (std::vector<uint8_t>{0x40, 0x13, 0x13, 0xFF}));
  EXPECT_EQ(Pixel(map, 20), (std::vector<uint8_t>{0x40, 0x13, 0x13, 0xFF}));
  PieceMap none;
  EXPECT_FALSE(none.Create(0, 10));
  EXPECT_FALSE(none.Create(10, 0));
  none.Apply({1});  // not created: nothing happens
  EXPECT_FALSE(none.Picture());
}

}  // namespace
