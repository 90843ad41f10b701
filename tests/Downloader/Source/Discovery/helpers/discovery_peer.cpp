// One discovery object on the system's DNS-SD daemon, for the tests that run two of them in two
// network namespaces: registers <name> of <type> on <port>, browses, polls every 10 ms and prints
// what it learns, one line each, until <seconds> have passed or it is told to end.
//   registered <own full name>   |  added <name> <host> <port>  |  removed <name>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Downloader/LocalDiscovery.h"

namespace {

volatile std::sig_atomic_t g_end = 0;

void OnSignal(int) { g_end = 1; }

void OnPeer(const char* name, const char* host, int32_t port, bool added, void*) {
  if (added) {
    std::printf("added %s %s %d\n", name, host, port);
  } else {
    std::printf("removed %s\n", name);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: discovery_peer <name> <type> <port> <seconds>\n");
    return 2;
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  Downloader::LocalDiscovery discovery;
  const bool registered = discovery.Register(argv[1], argv[2], std::atoi(argv[3]));
  discovery.peerHandler = OnPeer;
  const bool browsing = discovery.Browse(argv[2]);
  std::printf("start %d %d\n", registered ? 1 : 0, browsing ? 1 : 0);
  std::fflush(stdout);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool announced = false;
  for (;;) {
    if (g_end != 0) break;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= std::atoi(argv[4])) break;
    if (!discovery.ProcessEvents()) std::printf("error\n");
    if (!announced && !discovery.OwnFullName().empty()) {
      std::printf("registered %s\n", discovery.OwnFullName().c_str());
      std::fflush(stdout);
      announced = true;
    }
    timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  std::printf("end\n");
  return 0;
}
