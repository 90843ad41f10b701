// What the connection-layer tests share: an owner that records every event it gets, plain
// loopback sockets for the other end, and waits on conditions with generous deadlines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Downloader/Conn.h"

namespace ConnTest {

namespace Conn = Quorvane::Net::Conn;
using Conn::ConnId;

inline constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order
inline constexpr auto kDeadline = std::chrono::seconds(30);

struct Record {
  std::vector<int> events;
  std::string data;
  uint32_t closeReason = 0;
  int Count(int event) const {
    int n = 0;
    for (int e : events) n += e == event;
    return n;
  }
};

// An owner of connections: records events per id; an optional hook decides what to do with data
// (it returns the bytes consumed; without one everything is consumed).
class Recorder {
 public:
  using DataHook = std::function<uint32_t(ConnId id, const uint8_t* data, uint32_t length)>;

  static bool Callback(ConnId id, const Quorvane::Net::Address*, int event, void* context, const uint8_t* data,
                       uint32_t* length) {
    return static_cast<Recorder*>(context)->On(id, event, data, length);
  }

  void SetDataHook(DataHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }
  // Called on kEventConnected, outside the recorder's lock.
  void SetConnectedHook(std::function<void(ConnId)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    connectedHook_ = std::move(hook);
  }

  template <typename Predicate>
  bool WaitUntil(Predicate predicate, std::chrono::milliseconds limit = kDeadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return predicate(records_); });
  }
  bool WaitForEvent(ConnId id, int event, int count = 1) {
    return WaitUntil([&](const std::map<ConnId, Record>& r) {
      auto found = r.find(id);
      return found != r.end() && found->second.Count(event) >= count;
    });
  }
  bool WaitForData(ConnId id, size_t bytes) {
    return WaitUntil([&](const std::map<ConnId, Record>& r) {
      auto found = r.find(id);
      return found != r.end() && found->second.data.size() >= bytes;
    });
  }
  Record Get(ConnId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_[id];
  }
  std::vector<ConnId> IdsWith(int event) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ConnId> ids;
    for (const auto& [id, record] : records_)
      if (record.Count(event) > 0) ids.push_back(id);
    return ids;
  }
  size_t CountWith(int event) { return IdsWith(event).size(); }

 private:
  bool On(ConnId id, int event, const uint8_t* data, uint32_t* length) {
    DataHook hook;
    std::function<void(ConnId)> connected;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = hook_;
      connected = connectedHook_;
    }
    uint32_t consumed = event == Conn::kEventData ? *length : 0;
    if (event == Conn::kEventData && hook) consumed = hook(id, data, *length);
    if (event == Conn::kEventConnected && connected) connected(id);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Record& record = records_[id];
      record.events.push_back(event);
      if (event == Conn::kEventData) record.data.append(reinterpret_cast<const char*>(data), consumed);
      if (event == Conn::kEventClosed) record.closeReason = *length;
    }
    if (event == Conn::kEventData) *length = consumed;
    changed_.notify_all();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<ConnId, Record> records_;
  DataHook hook_;
  std::function<void(ConnId)> connectedHook_;
};

// A plain listening socket on a free loopback port.
inline int PlainListener(uint16_t* port, int backlog = 128) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = kLoopback;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// A port no one listens on right now.
inline uint16_t FreePort() {
  uint16_t port = 0;
  const int fd = PlainListener(&port);
  close(fd);
  return port;
}

// A loopback port whose listener never accepts and whose queue is full: connects to it get no
// answer. Close the descriptors afterwards (the listener is the first).
inline std::vector<int> SilentPort(uint16_t* port) {
  std::vector<int> fds{PlainListener(port, 0)};
  for (int i = 0; i < 3; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = kLoopback;
    address.sin_port = htons(*port);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fds;
}

inline int PlainConnect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = kLoopback;
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly count bytes (or fewer when the peer closes).
inline std::string ReadCount(int fd, size_t count) {
  std::string out;
  char buffer[65536];
  while (out.size() < count) {
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// A listener of the layer on a free port (another test may take a port between the probe and
// the listen, hence the retries).
inline uint16_t LayerListener(Recorder* owner) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const uint16_t port = FreePort();
    if (Conn::Listen(port, &Recorder::Callback, owner, false)) return port;
  }
  return 0;
}

template <typename Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds limit = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace ConnTest
