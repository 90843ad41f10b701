/*
 * Builds timed connects and whole transfers from non-blocking calls. Each transfer loop tries the
 * call first and waits in WaitFor only when the socket would block. Connecting has one overall
 * deadline, whereas transfers restart their time-out whenever bytes move. A failed transfer leaves
 * the socket open for the caller to close, and part of the data may already have moved.
 */
#include "ChannelSocket.h"

#include <algorithm>
#include <cerrno>

#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"

namespace CommChannel::Socket {

namespace Net = Quorvane::Net;
namespace Time = Quorvane::Time;

namespace {

constexpr uint64_t kRetryMicroseconds = 500000;
// Waits are cut into slices so that a stop is seen soon even without a wake-up.
constexpr uint64_t kSliceMicroseconds = 100000;

// Only the direction waited on gets a list, which ends with -1. The socket counts as ready only if
// it still heads the list after the call.
bool WaitFor(int socket, bool writable, uint64_t timeoutMicroseconds) {
  int list[2] = {socket, -1};
  return Net::SelectSocketLists(writable ? nullptr : list, writable ? list : nullptr, timeoutMicroseconds) &&
         list[0] == socket;
}

}  // namespace

// Makes at least one attempt, even with a time-out of 0. The caller owns the returned socket.
int ConnectWithTimeout(const Net::Address& address, uint64_t timeoutMicroseconds) {
  const uint64_t start = Time::GetMonotonicMicroseconds();
  for (;;) {
    // A fresh copy for each attempt, since OpenConnection takes a pointer it could write through.
    Net::Address target = address;
    int handle = Net::kInvalidSocket;
    bool connected = Net::OpenConnection(&target, &handle, -1, -1, false);
    // A valid handle without a connection means the attempt is still pending, so the rest of the
    // time is spent waiting for it.
    if (!connected && handle != Net::kInvalidSocket) {
      const uint64_t elapsed = Time::GetMonotonicMicroseconds() - start;
      const uint64_t left = elapsed >= timeoutMicroseconds ? 0 : timeoutMicroseconds - elapsed;
      int list[2] = {handle, -1};
      // A failed connect also makes a socket writable, so CheckConnection has to confirm the
      // outcome.
      connected = Net::SelectSocketLists(nullptr, list, left) && list[0] == handle &&
                  Net::CheckConnection(handle, Net::kWritable) == 1;
      if (!connected) Net::CloseSocket(&handle);
    }
    if (connected) return handle;
    const uint64_t elapsed = Time::GetMonotonicMicroseconds() - start;
    if (elapsed >= timeoutMicroseconds) return Net::kInvalidSocket;
    // With a time-out of 1200 ms and instant refusals, attempts start at about 0, 500, 1000 and
    // 1200 ms; the last pause is cut to 200 ms.
    const uint64_t pause = std::min(kRetryMicroseconds, timeoutMicroseconds - elapsed);
    Quorvane::Thread::Sleep(static_cast<uint32_t>(pause / 1000));
  }
}

// A null stop means the call cannot be stopped early. A count of 0 succeeds without touching the
// socket.
bool ReceiveAll(int socket, void* buffer, size_t count, uint64_t timeoutMicroseconds, const std::atomic<bool>* stop) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  uint64_t lastProgress = Time::GetMonotonicMicroseconds();
  while (done < count) {
    if (stop != nullptr && stop->load()) return false;
    const long got = Net::Receive(socket, bytes + done, count - done);
    if (got > 0) {
      done += static_cast<size_t>(got);
      lastProgress = Time::GetMonotonicMicroseconds();
      continue;
    }
    if (got == 0) return false;  // the peer closed
    if (errno == EINTR) continue;
    if (Net::GetSocketError(Net::kContextReceive) != Net::kWouldBlock) return false;
    const uint64_t idle = Time::GetMonotonicMicroseconds() - lastProgress;
    if (idle >= timeoutMicroseconds) return false;
    // The result is ignored because the loop checks stop, the data and the idle time again. A 250
    // ms time-out is waited out in slices of about 100, 100 and 50 ms.
    WaitFor(socket, false, std::min(kSliceMicroseconds, timeoutMicroseconds - idle));
  }
  return true;
}

bool SendAll(int socket, const void* data, size_t count, uint64_t timeoutMicroseconds) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  uint64_t lastProgress = Time::GetMonotonicMicroseconds();
  while (done < count) {
    const long sent = Net::Send(socket, bytes + done, count - done);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      lastProgress = Time::GetMonotonicMicroseconds();
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || Net::GetSocketError(Net::kContextSend) != Net::kWouldBlock) return false;
    const uint64_t idle = Time::GetMonotonicMicroseconds() - lastProgress;
    if (idle >= timeoutMicroseconds) return false;
    // There is no stop flag to poll here, so the wait takes all the remaining time instead of a
    // slice.
    WaitFor(socket, true, timeoutMicroseconds - idle);
  }
  return true;
}

bool WaitReadable(int socket, uint64_t timeoutMicroseconds) { return WaitFor(socket, false, timeoutMicroseconds); }

}  // namespace CommChannel::Socket
