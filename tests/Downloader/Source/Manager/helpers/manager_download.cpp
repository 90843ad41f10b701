// One download through the manager, as a process the tests can kill at any moment:
//
//   manager_download <metainfo> <save folder> [--rescan] [--no-check] [--keep] [--local-only]
//                    [--upnp <port>] [--until-mapped]
//
// Prints "checked N" once the data check is over (N: bytes still missing), "left N" whenever the
// bytes missing change after that, "restart" when a bad piece makes the session start over, and
// "done" once the download is complete; then it stops the manager and exits 0 (1 when the session
// ended otherwise). With --keep it goes on seeding once complete, until it is killed; with
// --local-only it finds its peers by local discovery alone, without a tracker. With --upnp it
// listens on the port and maps it on the gateway as the program does (the engine's own address
// from the host name), printing the mapping's lines as "upnp <line>"; with --until-mapped the run
// ends once the mapping's set-up is over, so the end of the run takes the mapping away.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Upnp/UPnPInterface.h"

#include "Downloader/Source/Manager/ManagerRig.h"
#include "support/EngineLogFolder.h"
#include "support/Waits.h"

namespace {

std::atomic<bool> gMappingOver{false};

void PrintMappingLine(const char* text, void*) {
  std::printf("upnp %s\n", text);
  std::fflush(stdout);
  for (const char* last : {"External port has been successfully mapped.", "Unable to successfully forward port.",
                           "No UPnP Device Found.", "Port-mapping already exists."}) {
    if (std::strcmp(text, last) == 0) gMappingOver = true;
  }
}

class PrintingManager : public QuorvaneTest::TestManager {
 public:
  PrintingManager() : TestManager(1) {}
  bool printMapping = false;

 protected:
  Downloader::CDownloadSession* CreateSession() override {
    Downloader::CDownloadSession* session = TestManager::CreateSession();
    if (session != nullptr && printMapping) session->networkConfig.logHook = PrintMappingLine;
    return session;
  }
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
  bool untilMapped = false;
  bool upnp = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--upnp") == 0 && i + 1 < argc) {
      upnp = true;
      params.upnpBy = 10;
      params.listenPort = std::atoi(argv[++i]);
      params.resolveLocalAddress = true;
      // Answers come within milliseconds on a test's link.
      Downloader::UPnPInterface::discoveryWaitMs = 1000 * QuorvaneTest::kWaitFactor;
    }
    if (std::strcmp(argv[i], "--until-mapped") == 0) untilMapped = true;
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
  manager.printMapping = upnp;
  if (manager.AddSessions(paths) != 1 || !manager.PrepareSessions(params) || manager.StartSessions() != 1) {
    std::fprintf(stderr, "manager_download: the session did not start\n");
    return 1;
  }
  auto* session = static_cast<QuorvaneTest::TestSession*>(manager.FindSessionByIndex(0));
  manager.WaitFor([&] { return manager.Ended() || session->threadResult.load() != -1 || (untilMapped && gMappingOver); },
                  std::chrono::hours(1));
  if (untilMapped && gMappingOver && session->threadResult.load() == -1) {
    manager.StopAndWait();
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
  }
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
