// One download through the manager, as a process the tests can kill at any moment:
//
//   manager_download <metainfo> <save folder> [--rescan] [--no-check] [--keep] [--local-only]
//
// Prints "checked N" once the data check is over (N: bytes still missing), "left N" whenever the
// bytes missing change after that, "restart" when a bad piece makes the session start over, and
// "done" once the download is complete; then it stops the manager and exits 0 (1 when the session
// ended otherwise). With --keep it goes on seeding once complete, until it is killed; with
// --local-only it finds its peers by local discovery alone, without a tracker.
#include <cstdio>
#include <cstring>
#include <string>

#include "Downloader/Source/Manager/ManagerRig.h"
#include "support/EngineLogFolder.h"

namespace {

class PrintingManager : public QuorvaneTest::TestManager {
 public:
  PrintingManager() : TestManager(1) {}

 protected:
  void OnSessionProgress(const Downloader::DownloadState& state, Downloader::CDownloadSession* session) override {
    TestManager::OnSessionProgress(state, session);
    // The session thread runs this and OnRestart: no lock needed for these counters.
    const int restarts = static_cast<QuorvaneTest::TestSession*>(session)->restarts.load();
    if (restarts != seenRestarts_) {
      seenRestarts_ = restarts;
      checked_ = false;
      std::printf("restart\n");
    }
    if (state.activity == Downloader::kActivityChecking) return;
    if (!checked_) {
      checked_ = true;
      last_ = state.bytesLeft;
      std::printf("checked %llu\n", static_cast<unsigned long long>(state.bytesLeft));
    } else if (state.bytesLeft != last_) {
      last_ = state.bytesLeft;
      std::printf("left %llu\n", static_cast<unsigned long long>(state.bytesLeft));
    }
    std::fflush(stdout);
  }

 private:
  int seenRestarts_ = 0;
  bool checked_ = false;
  uint64_t last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: manager_download <metainfo> <save folder> [--rescan] [--no-check] [--keep] [--local-only]\n");
    return 2;
  }
  QuorvaneTest::UseParentsEngineLogFolder();
  Downloader::DownloadParams& params = Downloader::GetDownloadParams();
  params.savePath = argv[2];
  params.upnpBy = 0;
  params.dontUseBonjour = true;
  params.listenPort = 0;
  bool keep = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep") == 0) keep = true;
    if (std::strcmp(argv[i], "--local-only") == 0) {
      params.dontUseBonjour = false;
      params.dontUseTracker = true;
    }
    if (std::strcmp(argv[i], "--rescan") == 0) params.rescanIfBadPiece = true;
    if (std::strcmp(argv[i], "--no-check") == 0) params.checkHashes = false;
  }
  PrintingManager manager;
  manager.stopWhenAllComplete = !keep;
  Quorvane::STL::Vector<Quorvane::STL::String> paths(1, argv[1]);
  if (manager.AddSessions(paths) != 1 || !manager.PrepareSessions(params) || manager.StartSessions() != 1) {
    std::fprintf(stderr, "manager_download: the session did not start\n");
    return 1;
  }
  auto* session = static_cast<QuorvaneTest::TestSession*>(manager.FindSessionByIndex(0));
  manager.WaitFor([&] { return manager.Ended() || session->threadResult.load() != -1; }, std::chrono::hours(1));
  const int32_t result = session->threadResult.load();
  manager.StopAndWait();
  if (result == Downloader::kSessionComplete) {
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
  }
  std::fprintf(stderr, "manager_download: the session ended with %d (activity %d)\n", result, session->ResultActivity());
  return 1;
}
