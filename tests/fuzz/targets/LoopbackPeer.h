// The other end of a connection for the targets whose code under test talks over TCP: a listener
// on a free loopback port with one thread that takes connections one at a time and hands each to
// the handler the current input set. Each peer lives for the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace QuorvaneFuzz {

class LoopbackPeer {
 public:
  // fd: the accepted connection, closed after the call; index: connections since Serve.
  using Handler = std::function<void(int fd, int index)>;

  // A peer of its own per name, started on first use.
  static LoopbackPeer& Named(const char* name);

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string Url(const char* path) const;
  // Later connections go to the handler; null refuses them.
  void Serve(Handler handler);
  int Connections() const;

 private:
  LoopbackPeer();
  void AcceptLoop();

  int listenFd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  Handler handler_;
  int connections_ = 0;
};

// Socket helpers for handlers; each gives up after two seconds without progress.
bool SendAll(int fd, std::string_view bytes);
// Exactly count bytes; false when the connection ends or stalls first.
bool ReceiveExactly(int fd, void* out, size_t count);
// Waits for the other end to close (or stall), dropping what it sends.
void DrainUntilClosed(int fd);

// Runs the work on a thread of its own and waits for it: what the HTTP layer keeps per thread
// (its handle, its connections) starts afresh with every input, so no input sees an earlier one.
void OnFreshThread(const std::function<void()>& work);

// Serves HTTP replies: connection k reads one request (its head and a body of its
// Content-Length) and gets replies[k] byte for byte (the last one again past the end), then
// the connection closes. Unless the caller made the heads itself, every "Location" header is
// turned into a relative one first, so that a redirect can only lead back here.
void ServeHttpReplies(LoopbackPeer& peer, std::vector<std::string> replies, bool ownHeads = false);

}  // namespace QuorvaneFuzz
