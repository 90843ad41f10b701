// Whole downloads through the manager: two sessions of one metainfo file at once, fed by an
// opentracker, two libtorrent peers holding different halves and an nginx piece server; the
// usage report arrives at a test server; and a stop while data is in flight.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ManagerRig.h"
#include "Quorvane/Telemetry/Tracker.h"
#include "support/HttpTestServer.h"
#include "support/NginxServer.h"
#include "support/PeerSessionRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Downloader::DownloadParams;
using Downloader::GetDownloadParams;
using QuorvaneTest::LibtorrentPeer;
using QuorvaneTest::TempDir;
using QuorvaneTest::TestManager;
using QuorvaneTest::TestSession;

// Two fixtures' worth of conditions run on one random-looking data file: a complete download from
// mixed sources, and a stop half way. SetUp builds the swarm, registers its info hash with the
// tracker and changes the process-wide download parameters, which TearDown puts back. Each test
// then starts its peers, gives a TestManager two sessions of the same torrent, and lets the
// configure callback give each session a folder of its own. Results are read only after the
// manager has ended, from the state records, the files on disk, the usage reports and the
// process's thread list.
constexpr uint32_t kPieceLength = 65536;
// 96 * 65536 + 777 = 6292233 bytes, so there are 97 pieces and the last holds only 777 bytes.
constexpr size_t kFileSize = 96 * kPieceLength + 777;  // a short last piece

using QuorvaneTest::HaveLibtorrent;

// The one file under folder named name; "" when there is none or several.
std::string FindFile(const std::string& folder, const std::string& name) {
  // The pattern and folder go into single quotes, so neither may contain a quote. find prints one
  // path per line; once the trailing newlines are gone, a newline still inside the text means
  // several matches.
  std::string found = QuorvaneTest::RunCommand("find '" + folder + "' -type f -name '" + name + "'");
  while (!found.empty() && found.back() == '\n') found.pop_back();
  return found.find('\n') == std::string::npos ? found : "";
}

// The value after "key," in a report text ("" when absent).
std::string ReportField(const std::string& text, const std::string& key) {
  // The comma on the right keeps "dn" from matching "dnp2p", and the comma searched for on the
  // left keeps it from matching the tail of a longer key. The first key of a report has no comma
  // before it, so it is tried separately and wins. In "dn,5,dnp2p,3" the key "dn" starts at 0 and
  // gives "5", while "dnp2p" is found at 5 and gives "3", running to the end of the text.
  const std::string needle = key + ",";
  size_t at = text.rfind("," + needle) != std::string::npos ? text.rfind("," + needle) + 1 : std::string::npos;
  if (text.rfind(needle, 0) == 0) at = 0;
  if (at == std::string::npos) return "";
  const size_t start = at + needle.size();
  const size_t end = text.find(',', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Turns each %XX into its byte, so "%2C" becomes ",". The bound i + 2 < size lets an escape end on
// the last character; a "%" with fewer than two characters after it is copied as it stands. Two
// characters that do not start a hex number make std::stoi throw.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// What each session said and last published, for a failure's message.
std::string Describe(TestManager& manager) {
  std::string text;
  for (int32_t index = 0; index < manager.GetSessionCount(); ++index) {
    const auto states = manager.States(index);
    text += "session " + std::to_string(index) + ": " + std::to_string(states.size()) + " records";
    if (!states.empty()) {
      text += ", activity " + std::to_string(states.back().activity) + ", left " + std::to_string(states.back().bytesLeft);
    }
    text += "\n";
    for (const std::string& line : manager.Logs(index)) text += "  " + line + "\n";
  }
  return text;
}

class ManagerSwarm : public ::testing::Test {
 protected:
  // The skips come before anything process-wide is touched. The tracker is told the info hash
  // before its restart, and both come before a session can announce.
  void SetUp() override {
    if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
    if (!tracker_.Available()) GTEST_SKIP() << "opentracker is not available";
    QuorvaneTest::KeepEngineLogsInTemporaryFolder();
    // Taken before the first change below; an empty saved_ tells TearDown that SetUp was left
    // early.
    saved_ = GetDownloadParams();
    Downloader::SetChooseFolderFunction(&QuorvaneTest::ChooseTestFolder);
    files_ = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kFileSize, kPieceLength, tracker_.AnnounceUrl());
    ASSERT_FALSE(files_.torrent.empty());
    data_ = QuorvaneTest::ReadWholeFile(files_.dataPath);
    tracker_.Allow(QuorvaneTest::InfoHashHex(files_.torrent));
    ASSERT_TRUE(tracker_.Restart());
    DownloadParams& params = GetDownloadParams();
    params.savePath = dir_.Path();
    params.choosePath = 1;
    params.upnpBy = 0;
    params.dontUseBonjour = true;
    params.listenPort = 0;
  }
  // GoogleTest runs this after a skipped or failed SetUp too, hence the check of saved_.
  void TearDown() override {
    Downloader::SetChooseFolderFunction(nullptr);
    if (saved_) GetDownloadParams() = *saved_;
    Tracker::Reset();
  }

  // A seed folder holding only the pieces from first to last (the rest zero).
  std::string PartialSeed(const std::string& name, size_t firstPiece, size_t endPiece) {
    // The file keeps its full length so that piece offsets stay those of the torrent. endPiece is
    // exclusive, and its offset is cut to the data's size: for pieces 48 to 97 the end would be
    // 6356992 but becomes 6292233.
    std::string bytes(data_.size(), '\0');
    const size_t from = firstPiece * kPieceLength;
    const size_t to = std::min(data_.size(), endPiece * kPieceLength);
    bytes.replace(from, to - from, data_.substr(from, to - from));
    const std::string folder = dir_ / name;
    QuorvaneTest::RunCommand("mkdir -p '" + folder + "'");
    QuorvaneTest::WriteWholeFile(folder + "/game.bin", bytes);
    return folder;
  }
  // nginx's root: pieces/<n>.
  std::string PieceRoot() {
    const std::string root = dir_ / "www";
    QuorvaneTest::RunCommand("mkdir -p '" + root + "/pieces'");
    // Piece 96 starts at 6291456, still inside the data, so it is written too; substr cuts it to
    // the 777 bytes that are left.
    for (uint32_t piece = 0; piece * kPieceLength < data_.size(); ++piece) {
      QuorvaneTest::WriteWholeFile(root + "/pieces/" + std::to_string(piece), data_.substr(piece * kPieceLength, kPieceLength));
    }
    return root;
  }

  std::optional<DownloadParams> saved_;
  TempDir dir_;
  QuorvaneTest::Opentracker tracker_;
  QuorvaneTest::SwarmFiles files_;
  std::string data_;
};

TEST_F(ManagerSwarm, TwoSessionsFinishWholeFromPeersAndHttpAndReportTheirUsage) {
  // Rounded up to 97: the first seed gets pieces 0 to 47 and the second 48 to 96. Neither peer
  // alone can complete the download.
  const size_t pieces = (data_.size() + kPieceLength - 1) / kPieceLength;
  LibtorrentPeer first(true, files_.torrent, PartialSeed("seed-a", 0, pieces / 2));
  LibtorrentPeer second(true, files_.torrent, PartialSeed("seed-b", pieces / 2, pieces));
  ASSERT_NE(first.Port(), 0) << first.Program().Transcript();
  ASSERT_NE(second.Port(), 0) << second.Program().Transcript();
  QuorvaneTest::NginxServer nginx(PieceRoot());
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();
  GetDownloadParams().directDownloadUrl = nginx.Url("/pieces").c_str();

  // The usage report's endpoint.
  QuorvaneTest::HttpTestServer telemetry;
  // Every region named here points at loopback, so whichever of them a session reports to, the
  // request reaches the local server.
  for (Tracker::Region region : {Tracker::Region::UnitedStates, Tracker::Region::Europe, Tracker::Region::Korea,
                                 Tracker::Region::China, Tracker::Region::Taiwan}) {
    Tracker::SetAnnounceHost(region, "127.0.0.1");
  }
  Tracker::SetAnnouncePort(telemetry.Port());

  // 1 keeps the sessions after they end; the checks below still look them up by index.
  TestManager manager(1);
  manager.stopWhenAllComplete = true;
  int made = 0;
  manager.configure = [&](TestSession* session) {
    // Both sessions download the same file name, so a shared folder would make them write over
    // each other. The counter gives "ours-0/" and "ours-1/", the names searched for below.
    session->folder = dir_ / ("ours-" + std::to_string(made++) + "/");
    session->Report().SetProgram("QDNM", "1302", "enUS");
  };
  Quorvane::STL::Vector<Quorvane::STL::String> paths(2, files_.torrent.c_str());
  ASSERT_EQ(manager.AddSessions(paths), 2);
  ASSERT_TRUE(manager.PrepareSessions(GetDownloadParams()));
  ASSERT_EQ(manager.StartSessions(), 2);
  ASSERT_TRUE(manager.WaitFor([&] { return manager.Ended(); }, 180s)) << Describe(manager);
  manager.WaitUntilEnded();
  // Each session's completion asks; two that complete together may both find all complete.
  EXPECT_GE(manager.Count("OnAllComplete"), 1);

  const std::string digest = QuorvaneTest::Sha1OfFile(files_.dataPath);
  for (int index = 0; index < 2; ++index) {
    SCOPED_TRACE("session " + std::to_string(index));
    const std::string path = FindFile(dir_ / ("ours-" + std::to_string(index)), "game.bin");
    // An empty path means no copy or more than one, and either would make the digest comparison
    // meaningless.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(QuorvaneTest::Sha1OfFile(path), digest);
    // What the hook saw only rises, and ends at 100 %.
    const auto states = manager.States(index);
    ASSERT_FALSE(states.empty());
    for (size_t i = 1; i < states.size(); ++i) {
      ASSERT_GE(states[i].percentDone, states[i - 1].percentDone) << "record " << i;
      ASSERT_LE(states[i].bytesLeft, states[i - 1].bytesLeft) << "record " << i;
    }
    EXPECT_FLOAT_EQ(states.back().percentDone, 100.0f);
    EXPECT_EQ(states.back().bytesLeft, 0u);
    auto* session = static_cast<TestSession*>(manager.FindSessionByIndex(index));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->threadResult.load(), Downloader::kSessionComplete);
  }

  // One report per session: its figures add up and it names the download.
  ASSERT_TRUE(telemetry.WaitForRequests(2, 30000));
  std::vector<std::string> reports;
  for (const auto& request : telemetry.Requests()) {
    const std::string target = Unescape(request.target);
    // The message starts 5 characters after the match, the length of ",msg=", and ends before the
    // next "&". Without an "&" the count becomes huge and substr simply stops at the end of the
    // text. Requests without a message are passed over.
    const size_t at = target.find(",msg=");
    if (at != std::string::npos) reports.push_back(target.substr(at + 5, target.find('&', at) - at - 5));
  }
  ASSERT_EQ(reports.size(), 2u);
  std::string hash = QuorvaneTest::InfoHashHex(files_.torrent);
  for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& report : reports) {
    SCOPED_TRACE(report);
    // Presence is checked apart from the value, because ReportField gives "" both for a missing
    // key and for an empty value, and "dev" is expected to be empty.
    for (const char* key : {"bg", "bj", "nbj", "bn", "upnp", "dev", "dn", "dnp2p", "dnd", "dnb", "dni", "up", "upi", "upb",
                            "bad", "td", "ts"}) {
      EXPECT_TRUE(report.rfind(std::string(key) + ",", 0) == 0 || report.find("," + std::string(key) + ",") != std::string::npos)
          << key;
    }
    EXPECT_EQ(ReportField(report, "upnp"), "0");
    EXPECT_EQ(ReportField(report, "dev"), "") << "no gateway";
    const uint64_t dn = std::stoull(ReportField(report, "dn"));
    const uint64_t p2p = std::stoull(ReportField(report, "dnp2p"));
    // A lower bound only: the total may exceed the file's size, but a complete download cannot
    // have taken less.
    EXPECT_GE(dn, kFileSize);
    EXPECT_EQ(std::stoull(ReportField(report, "dnd")), dn - p2p);
    // 44 characters are ",ti," plus the 40 hex digits of a SHA-1, in upper case, so the hash must
    // be the report's last field.
    EXPECT_EQ(report.substr(report.size() - 44), ",ti," + hash);
  }
}

TEST_F(ManagerSwarm, AStopWithTransfersInFlightEndsEveryThread) {
  // A slow seed keeps blocks in flight when the stop comes.
  LibtorrentPeer seed(true, files_.torrent, files_.seedFolder, {}, 200 * 1024);
  ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
  ASSERT_FALSE(seed.Program().WaitFor("seeding", 60s).empty()) << seed.Program().Transcript();
  // The process's threads: the second round starts with the network and log threads the first
  // one left, and must end with just those.
  auto threads = [] { return QuorvaneTest::RunCommand("ls /proc/" + std::to_string(getpid()) + "/task"); };
  std::string before;
  // The round that deletes its sessions runs first, and the one that keeps them second. "before"
  // is taken anew each time, so the comparison after the loop covers the second round alone.
  for (int keep : {0, 1}) {
    SCOPED_TRACE(keep ? "sessions kept" : "sessions deleted");
    before = threads();
    auto manager = std::make_unique<TestManager>(keep);
    int made = 0;
    manager->configure = [&](TestSession* session) {
      // The round's number is part of the name, so the second round does not find the partial data
      // the first one left behind.
      session->folder = dir_ / ("stop-" + std::to_string(keep) + "-" + std::to_string(made++) + "/");
    };
    Quorvane::STL::Vector<Quorvane::STL::String> paths(2, files_.torrent.c_str());
    ASSERT_EQ(manager->AddSessions(paths), 2);
    ASSERT_EQ(manager->StartSessions(), 2);
    ASSERT_TRUE(manager->WaitFor(
        [&] {
          const auto states = manager->States(0);
          return !states.empty() && states.back().downloaded > 0;
        },
        120s))
        << Describe(*manager) << seed.Program().Transcript();
    // Together with the wait above this proves that the stop comes in the middle: some bytes have
    // arrived and some are still missing.
    ASSERT_GT(manager->States(0).back().bytesLeft, 0u) << "the seed's limit keeps the transfer going";
    manager->StopAllSessions();
    ASSERT_TRUE(manager->WaitFor([&] { return manager->Ended(); }, 60s));
    manager->WaitUntilEnded();
    EXPECT_EQ(manager->deleted.load(), keep ? 0 : 2);
    // Only kept sessions may be looked at here; in the other round both have been deleted.
    if (keep) {
      auto* session = static_cast<TestSession*>(manager->FindSessionByIndex(0));
      ASSERT_NE(session, nullptr);
      EXPECT_EQ(session->threadResult.load(), Downloader::kSessionStopped);
      EXPECT_FALSE(session->IsRunning());
    }
    // Destroyed here while "made", which configure holds by reference, still exists; at the end of
    // the scope "made" would go first, being declared later.
    manager.reset();
  }
  // The listing holds thread ids, so equal text means the very same threads and not just the same
  // number of them.
  EXPECT_EQ(threads(), before) << "every thread of the manager and its sessions was joined";
}

}  // namespace
