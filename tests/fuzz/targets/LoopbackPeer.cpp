/*
 * Runs one detached thread per named peer, which accepts loopback connections in turn and passes
 * each to the handler installed at that moment. Serve and the accept thread share the handler and
 * the connection count under one mutex, so a new handler affects later connections, not the one in
 * progress. Handlers talk through socket helpers that poll before each transfer, so a silent
 * client cannot hold the thread forever. HTTP serving builds on this: replies are prepared once,
 * then each connection's index picks the one it gets.
 */
#include "fuzz/targets/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

constexpr int kStallMilliseconds = 2000;
constexpr size_t kMaxRequestHead = 64 * 1024;
constexpr size_t kMaxRequestBody = 4u << 20;

// Acknowledged at once: small writes the other end makes back to back would otherwise wait for
// a delayed acknowledgement each (tens of milliseconds an input).
void AcknowledgeAtOnce(int fd) {
  const int on = 1;
  // Linux does not keep this option set for good, so it is applied again after each receive.
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

bool WaitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  // A hangup or socket error also makes poll return 1; the send or recv that follows then reports
  // it.
  return poll(&entry, 1, kStallMilliseconds) == 1;
}

// What a header line's name is, ignoring case; the line starts at its first byte, as curl reads it.
bool IsLocationLine(std::string_view line) {
  size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  // The view has no terminating null, so the length check must come before the comparison. The
  // subtraction cannot wrap, since the loop stops at the line's size.
  if (line.size() - at < 8 || strncasecmp(line.data() + at, "location", 8) != 0) return false;
  at += 8;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at < line.size() && line[at] == ':';
}

std::string KeepOnLoopback(std::string_view reply) {
  std::string out;
  bool replaced = false;
  for (size_t start = 0; start < reply.size();) {
    size_t end = reply.find('\n', start);
    end = end == std::string_view::npos ? reply.size() : end + 1;
    const std::string_view line = reply.substr(start, end - start);
    start = end;
    // A folded continuation of a replaced header goes with it.
    if (replaced && !line.empty() && (line[0] == ' ' || line[0] == '\t')) continue;
    replaced = IsLocationLine(line);
    if (!replaced) {
      out.append(line);
      continue;
    }
    out.append("Location: /moved");
    if (line.size() >= 2 && line[line.size() - 2] == '\r') out.push_back('\r');
    if (line.back() == '\n') out.push_back('\n');
  }
  return out;
}

size_t ContentLength(const std::string& head) {
  size_t at = 0;
  while ((at = head.find('\n', at)) != std::string::npos) {
    ++at;
    if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0) {
      // Parsing stops at the first non-digit, so "Content-Length: 12\r\n" gives 12; a value
      // without digits gives 0.
      return static_cast<size_t>(std::strtoull(head.c_str() + at + 15, nullptr, 10));
    }
  }
  return 0;
}

bool ReadRequest(int fd) {
  std::string head;
  char c = 0;
  while (head.size() < kMaxRequestHead && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
    // One byte at a time, so that nothing of the body is consumed while looking for the blank
    // line.
    if (!ReceiveExactly(fd, &c, 1)) return false;
    head.push_back(c);
  }
  const size_t body = ContentLength(head);
  // Checked before the buffer is allocated, as the length is whatever the client declared.
  if (body > kMaxRequestBody) return false;
  std::string bytes(body, '\0');
  return body == 0 || ReceiveExactly(fd, bytes.data(), body);
}

}  // namespace

LoopbackPeer& LoopbackPeer::Named(const char* name) {
  static std::mutex mutex;
  // Never destroyed: the accept threads run until the process ends.
  static auto* peers = new std::map<std::string, LoopbackPeer*>();
  std::lock_guard<std::mutex> lock(mutex);
  // A new name inserts a null pointer, and the reference lets the next line fill that same slot.
  LoopbackPeer*& peer = (*peers)[name];
  if (peer == nullptr) peer = new LoopbackPeer();
  return *peer;
}

LoopbackPeer::LoopbackPeer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  QV_FUZZ_CHECK(listenFd_ >= 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero, so the system picks a free one; getsockname reads it back after the bind.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  QV_FUZZ_CHECK(bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  QV_FUZZ_CHECK(listen(listenFd_, 16) == 0);
  socklen_t length = sizeof address;
  QV_FUZZ_CHECK(getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0);
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses the listening socket. Clients connecting before the first
  // accept wait in the backlog.
  std::thread([this] { AcceptLoop(); }).detach();
}

std::string LoopbackPeer::Url(const char* path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackPeer::Serve(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
  // Reset under the same lock as the handler, so the first connection accepted afterwards gets
  // index 0.
  connections_ = 0;
}

int LoopbackPeer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void LoopbackPeer::AcceptLoop() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Handler handler;
    int index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied so that it runs without the lock; otherwise Serve and Connections would block until
      // the handler finished.
      handler = handler_;
      index = connections_++;
    }
    if (handler) handler(fd, index);
    close(fd);
  }
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!WaitFor(fd, POLLOUT)) return false;
    // Without this flag, writing to a closed connection could end the process with SIGPIPE. A
    // partial send just loops with the rest.
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool ReceiveExactly(int fd, void* out, size_t count) {
  auto* to = static_cast<char*>(out);
  while (count > 0) {
    if (!WaitFor(fd, POLLIN)) return false;
    const ssize_t got = recv(fd, to, count, 0);
    AcknowledgeAtOnce(fd);
    if (got <= 0) return false;
    to += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

void DrainUntilClosed(int fd) {
  char sink[4096];
  while (WaitFor(fd, POLLIN) && recv(fd, sink, sizeof sink, 0) > 0) AcknowledgeAtOnce(fd);
}

void OnFreshThread(const std::function<void()>& work) {
  std::thread thread(work);
  thread.join();
}

void ServeHttpReplies(LoopbackPeer& peer, std::vector<std::string> replies, bool ownHeads) {
  // Keeps size() - 1 below from wrapping on an empty list.
  if (replies.empty()) replies.emplace_back();
  auto kept = std::make_shared<std::vector<std::string>>();
  for (const std::string& reply : replies) kept->push_back(ownHeads ? reply : KeepOnLoopback(reply));
  peer.Serve([kept](int fd, int index) {
    if (!ReadRequest(fd)) return;
    // With two replies, connections 0, 1 and 2 get replies 0, 1 and 1.
    SendAll(fd, (*kept)[std::min<size_t>(static_cast<size_t>(index), kept->size() - 1)]);
    // Our end closes first, with nothing unread: the client sees the reply end, not a reset.
    shutdown(fd, SHUT_WR);
  });
}

}  // namespace QuorvaneFuzz
