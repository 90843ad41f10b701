// The status record's own rules: the alert list, the stall test, the shown time left, the
// percent, the peaks, the HTTP rate figure; the names of local-network services and the peer
// filter's house blocks.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Downloader/BTSession.h"
#include "Downloader/DownloadState.h"

namespace {

using Downloader::AlertList;
using Downloader::DownloadState;
using Downloader::HttpRateHistory;

// The list keeps the codes in the order they were raised, and first and second are the two oldest
// still present. A place with no code answers 0, while the severity of an empty list is 1, not 0.
TEST(AlertList, FirstSecondAndSeverityFollowTheOrderOfRaising) {
  struct Case {
    std::vector<int> add;
    std::vector<int> remove;
    int first, second, severity;
  } cases[] = {
      {{}, {}, 0, 0, 1},
      {{15, 12}, {}, 15, 12, 3},
      {{1, 4, 6}, {}, 1, 4, 2},
      {{1, 1, 4}, {}, 1, 4, 2},          // a second raise changes nothing
      {{1, 4}, {9}, 1, 4, 2},            // removing an absent code changes nothing
      {{1, 4, 6}, {1}, 4, 6, 2},
      {{8}, {}, 8, 0, 3},
      {{13, 2}, {}, 13, 2, 3},
      {{2, 17}, {}, 2, 17, 3},
      {{12}, {12}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    AlertList list;
    for (int code : c.add) list.Add(code);
    // Removals run after all the additions, so taking 1 out of 1, 4, 6 moves 4 into first place
    // and 6 into second.
    for (int code : c.remove) list.Remove(code);
    EXPECT_EQ(list.GetFirst(), c.first);
    EXPECT_EQ(list.GetSecond(), c.second);
    EXPECT_EQ(list.GetSeverity(), c.severity);
  }
  AlertList list;
  list.Add(6);
  list.Add(6);
  // The size is checked directly, because the getters show no more than the first two places.
  EXPECT_EQ(list.Codes().size(), 1u);
  EXPECT_TRUE(list.Contains(6));
  EXPECT_FALSE(list.Contains(1));
}

// Codes outside the table, on either side, answer an empty string and not a null pointer, so
// callers can use the result without a check. Code 0 has a text but no link.
TEST(AlertList, KeysOfTheCodes) {
  EXPECT_STREQ(Downloader::AlertTextKey(0), "AlertNone");
  EXPECT_STREQ(Downloader::AlertLinkKey(0), "");
  EXPECT_STREQ(Downloader::AlertTextKey(12), "DownloadNotAuthorized");
  EXPECT_STREQ(Downloader::AlertLinkKey(12), "AlertDownloadNotAuthorizedURL");
  EXPECT_STREQ(Downloader::AlertTextKey(14), "AlertTrackerError");
  EXPECT_STREQ(Downloader::AlertLinkKey(17), "AlertInsufficientSpaceURL");
  EXPECT_STREQ(Downloader::AlertTextKey(18), "");
  EXPECT_STREQ(Downloader::AlertTextKey(-1), "");
}

TEST(DownloadState, ANewRecordIsEmptyButForItsInputAndClock) {
  DownloadState state;
  EXPECT_EQ(state.activityInput, 1);
  EXPECT_EQ(state.activity, 0);
  EXPECT_EQ(state.percentDone, 0.0f);
  EXPECT_TRUE(state.newPieces.empty());
  EXPECT_TRUE(state.connections.empty());
  // The progress time is already set on construction, so a new record does not count its idle time
  // from zero.
  EXPECT_NE(state.lastProgressTime, 0u);
}

// IsStalled does more than answer: it compares the downloaded figure with the one it last saw and
// restarts its clock when they differ. The order of these calls therefore matters, as each one may
// change the state the next one sees.
TEST(DownloadState, StallsAfter360SecondsWithoutProgressBelowAHundredPercent) {
  DownloadState state;
  const uint32_t start = 1000;
  state.downloaded = 10;
  EXPECT_FALSE(state.IsStalled(start));  // a change restarts the clock
  EXPECT_FALSE(state.IsStalled(start + 359));
  // The limit is inclusive: 359 seconds is not yet a stall, 360 is.
  EXPECT_TRUE(state.IsStalled(start + 360));
  state.downloaded = 11;
  // The new byte moves the clock to 1400, so the next stall comes at 1760, which is start + 760.
  EXPECT_FALSE(state.IsStalled(start + 400));
  EXPECT_TRUE(state.IsStalled(start + 760));
  state.percentDone = 100.0f;
  // The clock has stood for 1600 seconds here, but a finished download never counts as stalled.
  EXPECT_FALSE(state.IsStalled(start + 2000));
}

// The rate is bytesLeft divided by timeLeft, and the limit of 15360 bytes per second is itself
// shown: 153600 / 10 passes, 153590 / 10 gives 15359 and does not. A timeLeft of 0 means the rate
// is unknown; it is shown and must not reach the division.
TEST(DownloadState, TimeLeftIsShownWhenTheRateIsHighOrUnknown) {
  struct Case {
    uint64_t bytesLeft;
    uint32_t timeLeft;
    uint8_t shown;
  } cases[] = {
      {1000000, 100, 0},  // 10000 bytes per second
      {1000000, 50, 1},   // 20000
      {1000000, 0, 1},
      {15359 * 10, 10, 0},
      {15360 * 10, 10, 1},
  };
  for (const Case& c : cases) {
    DownloadState state;
    state.bytesLeft = c.bytesLeft;
    state.timeLeft = c.timeLeft;
    state.UpdateTimeLeftShown();
    EXPECT_EQ(state.timeLeftShown, c.shown) << c.bytesLeft << " " << c.timeLeft;
  }
}

TEST(DownloadState, PercentAndPeaks) {
  DownloadState state;
  // The first argument is what is left, not what is done: (1000 - 250) / 1000 gives 75 percent.
  state.UpdatePercent(250, 1000);
  EXPECT_FLOAT_EQ(state.percentDone, 75.0f);
  EXPECT_EQ(state.bytesLeftShown, 250u);
  state.UpdatePercent(0, 1000);
  EXPECT_FLOAT_EQ(state.percentDone, 100.0f);
  state.uploadRate = 500;
  state.incomingPrivate = 3;
  state.UpdatePeaks();
  // Both figures fall before the second update, so the peaks must keep the earlier 500 and 3.
  state.uploadRate = 100;
  state.incomingPrivate = 1;
  state.UpdatePeaks();
  EXPECT_EQ(state.peakUploadRate, 500u);
  EXPECT_EQ(state.peakIncomingPrivate, 3u);
}

TEST(DownloadState, OnlyPeersPastTheirHandshakeCountAsPeers) {
  auto row = [](const char* address, const char* peerId, uint8_t closed) {
    Downloader::ConnectionInfo info;
    info.address = address;
    info.peerId = peerId;
    info.closed = closed;
    return info;
  };
  // A row counts only with a peer id and while not closed. The HTTP row meets both conditions, so
  // it has to be left out by a further check.
  const Quorvane::STL::Vector<Downloader::ConnectionInfo> rows = {
      row("127.0.0.1:6881", "-LT2000-abcdefghijkl", 0),  // established
      row("127.0.0.1:6882", "", 0),                      // connecting, no handshake yet
      row("127.0.0.1:6883", "-LT2000-mnopqrstuvwx", 1),  // closed, kept for the table
      row(Downloader::kHttpRowAddress, "http://127.0.0.1/pieces", 0),
      row("10.0.0.2:6881", "QVN-abcdefghijklmnop", 0),
  };
  EXPECT_EQ(Downloader::CountEstablishedPeers(rows), 2u);
  EXPECT_EQ(Downloader::CountEstablishedPeers({}), 0u);
}

// The figure is not simply the fourth largest sample. Samples are gone through in order and
// compete for three top places, and one pushed out of a top place is dropped, not considered
// again. In 40, 30, 20, 10, 25 the fourth largest is 20, but 25 has displaced it, so the figure is
// 10.
TEST(HttpRateHistory, TheFigureIsTheLargestSampleThatTookNoTopPlace) {
  struct Case {
    std::vector<uint64_t> samples;
    uint64_t figure;
  } cases[] = {
      {{}, 0},
      {{5, 6, 7}, 0},
      {{10, 20, 30, 40}, 0},  // each takes top place 0 in turn
      {{40, 30, 20, 10}, 10},
      {{40, 30, 20, 10, 25}, 10},  // 25 takes top place 2 from 20
      {{100, 90, 80, 70, 60, 50}, 70},
  };
  for (const Case& c : cases) {
    HttpRateHistory history;
    for (uint64_t sample : c.samples) history.Record(sample);
    EXPECT_EQ(history.Figure(), c.figure);
  }
  // 60 places: the 61st sample replaces the first.
  HttpRateHistory history;
  history.Record(1000);
  history.Record(900);
  history.Record(800);
  history.Record(700);
  // Four large samples and 56 small ones fill the 60 places exactly, with nothing replaced yet.
  for (int i = 0; i < 56; ++i) history.Record(1);
  EXPECT_EQ(history.Figure(), 700u);
  // The 61st sample replaces the first: 2 now leads, so 900, 800 and 700 take the top places.
  history.Record(2);
  // The samples are gone through by place, not by age. Taken from oldest to newest, the 2 would
  // come last, miss the top places and be the figure; in the first place it takes a top place and
  // is then pushed out, which leaves 1.
  EXPECT_EQ(history.Figure(), 1u);
}

// The accepted shape is QVDN, a decimal key, a hyphen and the peer id as pairs of hex digits. The
// key must fit in 32 bits, so 4294967295 passes and one more fails. An empty key, an empty id, an
// odd number of digits or a non-hex digit refuses the whole name.
TEST(LocalServiceName, OnlyTheEngineShapeDecodes) {
  struct Case {
    const char* name;
    bool ok;
    uint32_t key;
    std::string peerId;
  } cases[] = {
      {"QVDN123-41424344", true, 123, "ABCD"},
      {"QVDN4294967295-00ff", true, 4294967295u, std::string("\0\xff", 2)},
      {"QVDN4294967296-00", false, 0, ""},
      {"QVDN-4142", false, 0, ""},
      {"QVDN12-", false, 0, ""},
      {"QVDN12-414", false, 0, ""},
      {"QVDN12-41zz", false, 0, ""},
      {"QVDN12x4142", false, 0, ""},
      {"XVDN12-4142", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    uint32_t key = 0;
    Quorvane::STL::String peerId;
    EXPECT_EQ(Downloader::ParseLocalServiceName(c.name, &key, &peerId), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(key, c.key);
      // The peer id is binary and may hold a zero byte, as in "00ff", so it is compared by length;
      // c_str() would end at that byte.
      EXPECT_EQ(std::string(peerId.data(), peerId.size()), c.peerId);
    }
  }
  uint32_t key;
  Quorvane::STL::String peerId;
  EXPECT_FALSE(Downloader::ParseLocalServiceName(nullptr, &key, &peerId));
}

// The second number of a block is a count of low address bits: 6 gives 64 addresses, 0x0A000000 to
// 0x0A00003F, and 8 gives 256. A zero base ends the list even when the given count goes further.
TEST(PeerFilter, HouseBlocksIncludeTheirBaseAndEndBeforeBasePlusTheirSize) {
  Downloader::CReportParameter report;
  Downloader::BTSession session(nullptr, nullptr, nullptr, nullptr, 0, report, nullptr, nullptr, nullptr);
  const Downloader::BTSession::HouseBlock blocks[] = {{0x0A000000, 6}, {0xC0A80100, 8}, {0, 0}, {0x0B000000, 8}};
  Downloader::BTSession::SetHouseBlocks(blocks, 4);
  Downloader::DownloadParams& params = Downloader::GetDownloadParams();
  // The parameters are shared by the process and reached by reference, so a copy is kept and put
  // back at the end for the tests that follow.
  const Downloader::DownloadParams saved = params;
  struct Case {
    uint32_t address;  // host order
    bool inHouse;
  } cases[] = {
      {0x0A000000, true}, {0x0A00003F, true}, {0x0A000040, false}, {0x09FFFFFF, false},
      {0xC0A801FF, true}, {0x0B000001, false},  // behind the zero base: not looked at
  };
  for (const Case& c : cases) {
    params.excludeHousePeers = true;
    params.onlyHousePeers = false;
    // IsFiltered takes the address in network order, while the blocks and these cases are in host
    // order.
    EXPECT_EQ(session.IsFiltered(htonl(c.address)), c.inHouse) << std::hex << c.address;
    params.excludeHousePeers = false;
    params.onlyHousePeers = true;
    // The same address gets the opposite answer here: one setting filters the house addresses, the
    // other filters everything else, and with neither set nothing is filtered.
    EXPECT_EQ(session.IsFiltered(htonl(c.address)), !c.inHouse) << std::hex << c.address;
    params.onlyHousePeers = false;
    EXPECT_FALSE(session.IsFiltered(htonl(c.address)));
  }
  params = saved;
  // The blocks are set through a static call and not on this session, so they would outlast the
  // test unless cleared.
  Downloader::BTSession::SetHouseBlocks(nullptr, 0);
}

}  // namespace
