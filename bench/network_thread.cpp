// A loopback echo of 1 GiB through the connection layer (its network thread receives and its
// owner's callback sends every byte back) against a plain poll loop doing the same echo, with the
// same client. Prints the throughput ratio ours / plain loop (goal >= 0.9) and the server side's
// processor time per Gbit/s (goal <= 0.3 cores per Gbit/s), best pass of each, passes alternating.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchReport.h"
#include "Downloader/Conn.h"

namespace {

namespace Conn = Quorvane::Net::Conn;

constexpr uint64_t kBytes = 1ull << 30;
constexpr size_t kBlock = 65536;
constexpr uint64_t kWindow = 4u << 20;  // bytes the client keeps in flight
constexpr int kPasses = 3;
constexpr double kGoalRatio = 0.9;
constexpr double kGoalCoresPerGbit = 0.3;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int ListenSocket(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fd, 16);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// The client: sends kBytes and reads them back, at most kWindow ahead. Returns false on a fault
// or when the echo differs. *cpu gets the client thread's own processor time.
bool RunClient(uint16_t port, double* cpu) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  std::vector<uint8_t> out(kBlock), in(kBlock);
  for (size_t i = 0; i < kBlock; ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
  uint64_t sent = 0, received = 0;
  bool ok = true;
  const double start = ThreadCpuSeconds();
  while (received < kBytes && ok) {
    pollfd entry{fd, POLLIN, 0};
    if (sent < kBytes && sent - received < kWindow) entry.events |= POLLOUT;
    if (poll(&entry, 1, 10000) <= 0) {
      ok = false;
      break;
    }
    if ((entry.revents & POLLOUT) != 0) {
      const size_t offset = sent % kBlock;
      const size_t count = std::min<uint64_t>(kBlock - offset, kBytes - sent);
      const ssize_t n = send(fd, out.data() + offset, count, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<uint64_t>(n);
    }
    if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = recv(fd, in.data(), kBlock, MSG_DONTWAIT);
      if (n <= 0) {
        if (n < 0 && errno == EAGAIN) continue;
        ok = false;
        break;
      }
      for (ssize_t i = 0; i < n; i += 4093) {
        if (in[static_cast<size_t>(i)] != out[(received + static_cast<uint64_t>(i)) % kBlock]) ok = false;
      }
      received += static_cast<uint64_t>(n);
    }
  }
  *cpu = ThreadCpuSeconds() - start;
  close(fd);
  return ok && received == kBytes;
}

// The reference server: one connection, poll, read what is there, write it back; while bytes are
// left to write it waits for room instead of reading more.
void PlainEchoServer(int listener) {
  const int fd = accept(listener, nullptr, nullptr);
  std::vector<uint8_t> buffer(kBlock);
  size_t pending = 0, offset = 0;
  for (;;) {
    pollfd entry{fd, static_cast<short>(pending == 0 ? POLLIN : POLLOUT), 0};
    if (poll(&entry, 1, 10000) <= 0) break;
    if (pending == 0) {
      const ssize_t n = recv(fd, buffer.data(), kBlock, 0);
      if (n <= 0) break;
      pending = static_cast<size_t>(n);
      offset = 0;
    }
    const ssize_t n = send(fd, buffer.data() + offset, pending, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) break;
    if (n > 0) {
      offset += static_cast<size_t>(n);
      pending -= static_cast<size_t>(n);
    }
  }
  close(fd);
}

bool EchoCallback(Conn::ConnId id, const Quorvane::Net::Address*, int event, void*, const uint8_t* data,
                  uint32_t* length) {
  if (event == Conn::kEventData) Conn::Send(id, data, *length);
  return true;
}

struct Pass {
  double seconds = 1e30;
  double serverCpu = 0;
};

Pass OursPass() {
  uint16_t port = 0;
  for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
    uint16_t candidate = 0;
    close(ListenSocket(&candidate));
    if (Conn::Listen(candidate, &EchoCallback, nullptr, false)) port = candidate;
  }
  Pass pass;
  double clientCpu = 0;
  const double cpuBefore = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const bool ok = RunClient(port, &clientCpu);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  Conn::SetListening(port, false, false);
  if (!ok) {
    std::fprintf(stderr, "the echo through the connection layer failed\n");
    return pass;
  }
  pass.seconds = seconds;
  pass.serverCpu = cpu - clientCpu;
  return pass;
}

Pass ReferencePass() {
  uint16_t port = 0;
  const int listener = ListenSocket(&port);
  Pass pass;
  double clientCpu = 0;
  const double cpuBefore = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::thread server(PlainEchoServer, listener);
  const bool ok = RunClient(port, &clientCpu);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  server.join();
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  close(listener);
  if (!ok) {
    std::fprintf(stderr, "the plain echo failed\n");
    return pass;
  }
  pass.seconds = seconds;
  pass.serverCpu = cpu - clientCpu;
  return pass;
}

}  // namespace

int main() {
  if (!Conn::Startup()) return 1;
  // Sockets of the default sizes on both sides, as the plain loop has.
  Conn::SetSocketBufferSizes(-1, -1);
  Pass ours, reference;
  for (int i = 0; i < kPasses; ++i) {
    const Pass a = (i % 2 == 0) ? OursPass() : ReferencePass();
    const Pass b = (i % 2 == 0) ? ReferencePass() : OursPass();
    const Pass& o = (i % 2 == 0) ? a : b;
    const Pass& r = (i % 2 == 0) ? b : a;
    if (o.seconds < ours.seconds) ours = o;
    if (r.seconds < reference.seconds) reference = r;
  }
  Conn::Shutdown();
  const double gbit = static_cast<double>(kBytes) * 8 / 1e9;
  const double oursRate = static_cast<double>(kBytes) / ours.seconds / 1e6;
  const double referenceRate = static_cast<double>(kBytes) / reference.seconds / 1e6;
  // Cores in use (processor seconds per second) per Gbit/s echoed: processor seconds per Gbit.
  const double oursCores = ours.serverCpu / gbit;
  const double referenceCores = reference.serverCpu / gbit;
  namespace B = QuorvaneBench;
  const std::string passes = "best of " + std::to_string(kPasses) + " alternating passes each";
  B::Report("Loopback echo of 1 GiB through the connection layer", {oursRate, "MB/s", "ours"},
            {referenceRate, "MB/s", "plain poll loop, same client"}, B::Way::kOursOverReference,
            B::RatioAtLeast(kGoalRatio), passes);
  B::Report("Server processor time of the 1 GiB loopback echo", {oursCores, "cores per Gbit/s", "ours"},
            {referenceCores, "cores per Gbit/s", "plain poll loop, same client"}, B::Way::kReferenceOverOurs,
            B::OursAtMost(kGoalCoresPerGbit), passes);
  return 0;
}
