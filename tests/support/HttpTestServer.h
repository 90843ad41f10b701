// The project's HTTP/1.1 test server: listens on a free loopback port, one thread per connection,
// keep-alive, chunked bodies, byte ranges, a request log the test reads, and faults on demand
// (see HttpTestServerRoute). Paths without a route get 404.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/HttpTestServerRequest.h"
#include "support/HttpTestServerRoute.h"

namespace QuorvaneTest {

class HttpTestServer {
 public:
  HttpTestServer();  // throws std::runtime_error when no loopback socket can be had
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path (which starts with '/').
  std::string Url(const std::string& path) const;

  // Routes match the request target without its query string.
  void Serve(const std::string& path, HttpTestServerRoute route);
  void ServeBody(const std::string& path, std::string body);
  void Redirect(const std::string& path, const std::string& location, int status = 302);

  std::vector<HttpTestServerRequest> Requests() const;
  size_t RequestCount() const;
  void ClearRequests();
  // Waits (at most timeoutMs) until the log holds count requests; true when it does.
  bool WaitForRequests(size_t count, int timeoutMs) const;
  // Connections accepted so far (keep-alive shows as fewer connections than requests).
  int ConnectionCount() const { return connections_.load(); }

 private:
  void AcceptLoop();
  void ServeConnection(int fd, int connection);
  bool ReadRequest(int fd, std::string& buffer, HttpTestServerRequest& request);
  bool Answer(int fd, const HttpTestServerRequest& request, bool& keepAlive);
  bool WaitReadable(int fd) const;
  // Reads and drops what the client sends until it closes or the server stops.
  void DrainUntilGone(int fd) const;
  void Remember(const HttpTestServerRequest& request);

  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptThread_;

  mutable std::mutex mutex_;  // guards routes_, log_, clientFds_, clientThreads_
  mutable std::condition_variable logChanged_;
  std::map<std::string, HttpTestServerRoute> routes_;
  std::vector<HttpTestServerRequest> log_;
  std::vector<int> clientFds_;
  std::vector<std::thread> clientThreads_;
};

}  // namespace QuorvaneTest
