// The synchronous transfer against replies no well-behaved server sends, byte for byte as given,
// several in a row on one thread (so whatever the transfer keeps per thread meets each of them).
#include "Platform/URL/URLSynchronous.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Listens on a free loopback port; connection k gets replies[k] after it has sent a request head,
// then is closed.
class CannedReplies {
 public:
  explicit CannedReplies(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_, 8) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback socket";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~CannedReplies() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
  }
  std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // Wakes now and then to see whether the test is over; a test that hangs fails on its own.
  bool Readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    while (!stopping_) {
      if (poll(&ready, 1, 50) > 0) return true;
    }
    return false;
  }
  void Loop() {
    for (size_t index = 0; index < replies_.size() && Readable(listen_);) {
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && Readable(fd)) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      const std::string& reply = replies_[index++];
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t wrote = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<size_t>(wrote);
      }
      shutdown(fd, SHUT_RDWR);
      close(fd);
    }
  }

  std::vector<std::string> replies_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

std::string Decoded(const std::string& base64) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char character : base64) {
    const size_t value = alphabet.find(character);
    if (value == std::string::npos) break;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// A reply with a malformed header line and then one whose head begins with a folded line, on
// one thread: the second transfer once read memory the first had freed. Both must simply fail
// or complete, with nothing of the first left in the second.
TEST(URLSynchronous, AMalformedReplyLeavesNothingForTheNextTransferOnTheThread) {
  const std::string second = Decoded(
      "AAFjAEhUVFAvKg0KIDIwNiBQYXJ0aWFsIENvbnRlbv///wdvbnRmaWVkOiBNb24sIDAxIEphbhdyMDI0IDAwMDA6MDowMDA6MExhc3QtTW9kaWZpZWQ6IGVy"
      "IGdvbGQuIHJld2FyZApndWlsZCBhcm1vciBzd29yZCBnbx4AcCBkcmE=");
  ASSERT_GT(second.size(), 4u);
  CannedReplies server({"HTTP/1.1 404 Not\nC****h: z\r\n\r\n", second.substr(4), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  std::thread([&] {
    for (const char* path : {"/first", "/second"}) {
      Platform::URLRequest request;
      request.url = server.Url(path);
      request.timeoutMs = 5000;
      request.headers.emplace_back("Range", "bytes=8-107");
      Platform::URLResponse response;
      std::string body;
      Platform::URLError error;
      (void)Platform::SendSynchronousRequest(request, 1 << 20, &response, &body, &error);
    }
    // The thread's next transfer is whole.
    Platform::URLRequest request;
    request.url = server.Url("/third");
    request.timeoutMs = 5000;
    Platform::URLResponse response;
    std::string body;
    Platform::URLError error;
    EXPECT_EQ(Platform::SendSynchronousRequest(request, 1 << 20, &response, &body, &error), Platform::SynchronousResult::Completed)
        << error.message;
    EXPECT_EQ(body, "ok");
  }).join();
}

}  // namespace
