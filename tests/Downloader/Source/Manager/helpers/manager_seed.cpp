// One download seeded through the manager, as a process of its own (so that its memory is the
// engine's alone), until it is sent SIGTERM:
//
//   manager_seed <metainfo> <folder holding the data>
//
// Prints "pid N" first, "seeding" once the check found every piece, then one line per status record:
//   "uploads U interested I peers P min M max X"
// (U: peers interested in us that we do not choke; I: peers interested in us; P: open
// connections; M and X: the unchoke bounds the running profile set). On SIGTERM it stops the
// manager and prints "peak N" (the process's resident high-water mark in KiB) and exits 0; 1 when
// the session ended before.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Downloader/Source/Manager/ManagerRig.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnTerminate(int) { gStop = 1; }

class SeedingManager : public QuorvaneTest::TestManager {
 public:
  SeedingManager() : TestManager(1) {}

 protected:
  void OnSessionProgress(const Downloader::DownloadState& state, Downloader::CDownloadSession* session) override {
    if (state.activity == Downloader::kActivityChecking) return;
    // The hook runs on the session thread only.
    if (!said_ && state.bytesLeft == 0 && state.done) {
      said_ = true;
      std::printf("seeding\n");
    }
    int uploads = 0, interested = 0, peers = 0;
    for (const Downloader::ConnectionInfo& row : state.connections) {
      if (row.closed) continue;  // kept for a while after it ended
      ++peers;
      if (!row.uploadInterested) continue;
      ++interested;
      uploads += row.uploadChoked ? 0 : 1;
    }
    const Downloader::DownloadParams& params = Downloader::GetDownloadParams();
    std::printf("uploads %d interested %d peers %d min %d max %d\n", uploads, interested, peers, params.minUploads,
                params.maxUploads);
    std::fflush(stdout);
    (void)session;
  }

 private:
  bool said_ = false;
};

// VmHWM of this process in KiB; -1 when unreadable.
long PeakResidentKiB() {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return -1;
  long peak = -1;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::atol(line + 6);
  }
  std::fclose(file);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: manager_seed <metainfo> <folder holding the data>\n");
    return 2;
  }
  // A test killed outright leaves no seed behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::signal(SIGTERM, OnTerminate);
  std::printf("pid %ld\n", static_cast<long>(getpid()));
  std::fflush(stdout);
  Downloader::DownloadParams& params = Downloader::GetDownloadParams();
  params.upnpBy = 0;
  params.dontUseBonjour = true;
  params.listenPort = 0;
  params.choosePath = 1;
  // A record every 100 ms: the swarm is over in seconds, and each record is a look at the set.
  params.updateInterval = 100;
  Downloader::SetChooseFolderFunction(&QuorvaneTest::ChooseTestFolder);
  SeedingManager manager;
  const std::string folder = std::string(argv[2]) + "/";
  manager.configure = [&](QuorvaneTest::TestSession* session) { session->folder = folder; };
  Quorvane::STL::Vector<Quorvane::STL::String> paths(1, argv[1]);
  if (manager.AddSessions(paths) != 1 || !manager.PrepareSessions(params) || manager.StartSessions() != 1) {
    std::fprintf(stderr, "manager_seed: the session did not start\n");
    return 1;
  }
  auto* session = static_cast<QuorvaneTest::TestSession*>(manager.FindSessionByIndex(0));
  manager.WaitFor([&] { return gStop != 0 || manager.Ended() || session->threadResult.load() != -1; },
                  std::chrono::hours(1));
  const bool ranToTheEnd = gStop != 0 && session->threadResult.load() == -1;
  manager.StopAndWait();
  std::printf("peak %ld\n", PeakResidentKiB());
  std::fflush(stdout);
  if (!ranToTheEnd) std::fprintf(stderr, "manager_seed: the session ended with %d\n", session->threadResult.load());
  return ranToTheEnd ? 0 : 1;
}
