// A peer of our own making on a plain blocking socket, for the tests that need a peer to break
// the rules on purpose: it writes the protocol's bytes itself and reads ours back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace PeerTest {

inline void PutBE32(std::string* out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  out->append(bytes, 4);
}

inline uint32_t GetBE32(const std::string& bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) | static_cast<uint8_t>(bytes[at + 3]);
}

inline std::string Handshake(const uint8_t infoHash[20], const std::string& peerId, const char* protocol = "BitTorrent protocol") {
  std::string bytes(1, '\x13');
  bytes += std::string(protocol, 19);
  bytes += std::string(8, '\0');
  bytes.append(reinterpret_cast<const char*>(infoHash), 20);
  bytes += peerId.substr(0, 20);
  return bytes;
}

// The bitfield payload of a peer that has every one of the pieces.
inline std::string SeedBitfield(uint32_t pieces) {
  std::string bitfield((pieces + 7) / 8, '\xff');
  if (pieces % 8 != 0) bitfield.back() = static_cast<char>(0xff << (8 - pieces % 8));
  return bitfield;
}

inline std::string Message(uint8_t id, const std::string& payload = "") {
  std::string bytes;
  PutBE32(&bytes, static_cast<uint32_t>(payload.size() + 1));
  bytes += static_cast<char>(id);
  return bytes + payload;
}

inline std::string Triple(uint32_t a, uint32_t b, uint32_t c) {
  std::string bytes;
  PutBE32(&bytes, a);
  PutBE32(&bytes, b);
  PutBE32(&bytes, c);
  return bytes;
}

class RawPeer {
 public:
  // Connects from the local address to the port on 127.0.0.1.
  static RawPeer Dial(uint16_t port, const char* from = "127.0.0.1") {
    RawPeer peer;
    peer.fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(peer.fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (connect(peer.fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) peer.Close();
    return peer;
  }

  RawPeer() = default;
  RawPeer(RawPeer&& other) noexcept : fd_(other.fd_), input_(std::move(other.input_)) { other.fd_ = -1; }
  RawPeer& operator=(RawPeer&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(input_, other.input_);
    return *this;
  }
  ~RawPeer() { Close(); }
  explicit RawPeer(int fd) : fd_(fd) {}

  bool Ok() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Send(const std::string& bytes) { return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }

  // Reads until count bytes are buffered; false when the peer closed or the time ran out.
  bool Fill(size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (input_.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0 || fd_ < 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closedByPeer_ = true;
        return false;
      }
      input_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  std::string Take(size_t count) {
    std::string front = input_.substr(0, count);
    input_.erase(0, count);
    return front;
  }
  // The next message (id and payload; id -1 for a keep-alive); false on close or time-out.
  bool Next(int* id, std::string* payload, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    if (!Fill(4, limit)) return false;
    const uint32_t length = GetBE32(input_, 0);
    if (!Fill(4 + length, limit)) return false;
    input_.erase(0, 4);
    const std::string message = Take(length);
    *id = message.empty() ? -1 : static_cast<uint8_t>(message[0]);
    *payload = message.empty() ? "" : message.substr(1);
    return true;
  }
  // Reads messages until one with the id arrives.
  bool WaitFor(int wanted, std::string* payload = nullptr, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    int id = 0;
    std::string body;
    while (Next(&id, &body, limit)) {
      if (id == wanted) {
        if (payload != nullptr) *payload = body;
        return true;
      }
    }
    return false;
  }
  // The other side closed the connection within the time.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      Fill(input_.size() + 1, std::chrono::milliseconds(100));
      input_.clear();
      if (closedByPeer_) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  std::string input_;
  bool closedByPeer_ = false;
};

// A listening socket on the address, for peers that we dial. With a backlog of 0 one connection
// not yet accepted fills its queue, and later connects wait (their handshake is retried) until
// the listener takes it.
class RawListener {
 public:
  explicit RawListener(const char* address = "127.0.0.1", int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    socklen_t size = sizeof local;
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    listen(fd_, backlog);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
  }
  ~RawListener() { close(fd_); }
  uint16_t Port() const { return port_; }
  RawPeer Accept(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return RawPeer();
    return RawPeer(accept(fd_, nullptr, nullptr));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace PeerTest
