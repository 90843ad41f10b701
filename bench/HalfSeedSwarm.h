// The swarm of the whole-download benchmarks: one metainfo file of the asked size, an opentracker
// and two libtorrent seeds that each started with one half of the file and completed each other,
// all on loopback; and the reference leech that downloads from it as a process of its own.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace QuorvaneBench {

// The download's size in MiB: QV_BENCH_DOWNLOAD_MIB, else 256.
inline size_t DownloadMiB() {
  const char* text = std::getenv("QV_BENCH_DOWNLOAD_MIB");
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? static_cast<size_t>(value) : 256;
}

class HalfSeedSwarm {
 public:
  // Empty Error() once both seeds are complete.
  HalfSeedSwarm(const QuorvaneTest::TempDir& dir, size_t bytes, uint32_t pieceLength) {
    if (!tracker_.Available()) {
      error_ = "opentracker is not available";
      return;
    }
    files_ = QuorvaneTest::MakeSwarmFiles(dir, "game.bin", bytes, pieceLength, tracker_.AnnounceUrl());
    if (files_.torrent.empty()) {
      error_ = "the metainfo file could not be made";
      return;
    }
    tracker_.Allow(QuorvaneTest::InfoHashHex(files_.torrent));
    tracker_.Restart();
    const std::string data = QuorvaneTest::ReadWholeFile(files_.dataPath);
    const size_t middle = (data.size() / 2 / pieceLength) * pieceLength;
    for (int half = 0; half < 2; ++half) {
      std::string held(data.size(), '\0');
      const size_t from = half == 0 ? 0 : middle;
      const size_t to = half == 0 ? middle : data.size();
      held.replace(from, to - from, data, from, to - from);
      const std::string folder = dir / ("seed-" + std::to_string(half));
      QuorvaneTest::RunCommand("mkdir -p '" + folder + "'");
      QuorvaneTest::WriteWholeFile(folder + "/game.bin", held);
      seeds_.push_back(std::make_unique<QuorvaneTest::LibtorrentPeer>(true, files_.torrent, folder));
    }
    for (auto& seed : seeds_) {
      if (seed->Program().WaitFor("seeding", std::chrono::seconds(600)).empty()) {
        error_ = "the seeds did not complete each other\n" + seed->Program().Transcript();
        return;
      }
    }
  }

  const std::string& Error() const { return error_; }
  const QuorvaneTest::SwarmFiles& Files() const { return files_; }

 private:
  QuorvaneTest::Opentracker tracker_;
  QuorvaneTest::SwarmFiles files_;
  std::vector<std::unique_ptr<QuorvaneTest::LibtorrentPeer>> seeds_;
  std::string error_;
};

// The reference's side: the libtorrent leech script until it says "finished"; the exit status.
inline int ReferenceLeech(const char* torrent, const char* folder) {
  QuorvaneTest::SwarmProgram leech(
      {QuorvaneTest::SystemPython(), QuorvaneTest::SupportScript("swarm_peer.py"), "leech", torrent, folder});
  return leech.WaitFor("finished", std::chrono::seconds(3600)).empty() ? 1 : 0;
}

}  // namespace QuorvaneBench
