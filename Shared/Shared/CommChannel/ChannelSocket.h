// The channel's socket layer over the core's sockets: connecting within a time-out, and whole
// reads and writes on a non-blocking socket that give up after a time-out without progress or
// when the channel stops. Nothing here touches process-wide signal settings: sends never raise
// SIGPIPE.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Shared/CommChannel/MessageReader.h"
#include "Quorvane/Sys/Net.h"

namespace CommChannel::Socket {

// A connected non-blocking socket, or -1 once the time-out has passed on the monotonic clock.
// Refused attempts are repeated every 500 ms.
int ConnectWithTimeout(const Quorvane::Net::Address& address, uint64_t timeoutMicroseconds);

// Exactly count bytes. False when the peer closed, on failure, after timeoutMicroseconds
// without progress, or once stop is set.
bool ReceiveAll(int socket, void* buffer, size_t count, uint64_t timeoutMicroseconds, const std::atomic<bool>* stop);
bool SendAll(int socket, const void* data, size_t count, uint64_t timeoutMicroseconds);

// True when the socket is readable (or closed or failed) within the time.
bool WaitReadable(int socket, uint64_t timeoutMicroseconds);

// The socket as a source of the message reader.
class SocketSource : public ByteSource {
 public:
  SocketSource(int socket, uint64_t timeoutMicroseconds, const std::atomic<bool>* stop)
      : socket_(socket), timeoutMicroseconds_(timeoutMicroseconds), stop_(stop) {}
  bool Read(void* out, size_t count) override {
    return ReceiveAll(socket_, out, count, timeoutMicroseconds_, stop_);
  }

 private:
  int socket_;
  uint64_t timeoutMicroseconds_;
  const std::atomic<bool>* stop_;
};

}  // namespace CommChannel::Socket
