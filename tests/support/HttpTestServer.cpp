/*
 * Serves routes set by the test over loopback HTTP/1.1, with chosen faults, and logs what was
 * asked. One thread accepts connections and gives each its own thread, where ServeConnection
 * repeats ReadRequest, Remember and Answer until the connection is to end. mutex_ guards the
 * routes, the log and the lists of client descriptors and threads. Waits for input also watch the
 * stop pipe, so the destructor can end idle and stalled connections.
 */
#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace QuorvaneTest {
namespace {

// Going over a limit ends the connection without a reply. The head limit is checked between reads,
// so a head can pass it by up to one chunk.
constexpr size_t kMaxRequestHead = 64 * 1024;
constexpr size_t kMaxRequestBody = 16 * 1024 * 1024;

// Loops because send may take only a part. MSG_NOSIGNAL turns a send to a departed client into an
// error, where SIGPIPE would end the test process.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool SendAll(int fd, const std::string& text) { return SendAll(fd, text.data(), text.size()); }

const char* ReasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Status";
  }
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of size bytes; false when unsatisfiable
// or not of that form.
bool ParseRange(const std::string& value, size_t size, size_t& first, size_t& last) {
  if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos) return false;
  std::string bounds = value.substr(6);
  size_t dash = bounds.find('-');
  if (dash == std::string::npos || size == 0) return false;
  std::string a = bounds.substr(0, dash), b = bounds.substr(dash + 1);
  char* end = nullptr;
  if (a.empty()) {
    unsigned long long n = std::strtoull(b.c_str(), &end, 10);
    if (b.empty() || *end != '\0' || n == 0) return false;
    // Of 10 bytes, "bytes=-3" gives 7 to 9; "bytes=-20" asks for more than there is and gives 0 to
    // 9.
    first = n >= size ? 0 : size - static_cast<size_t>(n);
    last = size - 1;
    return true;
  }
  unsigned long long from = std::strtoull(a.c_str(), &end, 10);
  if (*end != '\0' || from >= size) return false;
  unsigned long long to = size - 1;
  if (!b.empty()) {
    to = std::strtoull(b.c_str(), &end, 10);
    if (*end != '\0' || to < from) return false;
    // An end past the body is cut to it: "bytes=4-99" of 10 bytes gives 4 to 9.
    to = std::min<unsigned long long>(to, size - 1);
  }
  first = static_cast<size_t>(from);
  last = static_cast<size_t>(to);
  return true;
}

}  // namespace

// Closes by hand what is open before it throws, since the destructor does not run after a
// constructor throws. The thread starts last because it uses both the socket and the pipe.
HttpTestServer::HttpTestServer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("test server: no socket");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left 0, so the kernel chooses a free one and getsockname reads it back.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 128) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listenFd_);
    throw std::runtime_error("test server: cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
    close(listenFd_);
    throw std::runtime_error("test server: no pipe");
  }
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined first, so no client can be added afterwards. shutdown wakes threads
// blocked on their sockets. The client threads are moved out and joined without the lock, because
// ServeConnection needs it for its last step.
HttpTestServer::~HttpTestServer() {
  stopping_ = true;
  char byte = 1;
  (void)!write(stopPipe_[1], &byte, 1);
  acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : clientFds_) shutdown(fd, SHUT_RDWR);
    threads.swap(clientThreads_);
  }
  for (auto& thread : threads) thread.join();
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Replaces a route already at the path, along with what was left of its fault count.
void HttpTestServer::Serve(const std::string& path, HttpTestServerRoute route) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(route);
}

void HttpTestServer::ServeBody(const std::string& path, std::string body) {
  HttpTestServerRoute route;
  route.body = std::move(body);
  Serve(path, std::move(route));
}

void HttpTestServer::Redirect(const std::string& path, const std::string& location, int status) {
  HttpTestServerRoute route;
  route.status = status;
  route.location = location;
  Serve(path, std::move(route));
}

std::vector<HttpTestServerRequest> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

size_t HttpTestServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.size();
}

void HttpTestServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

// Requests already logged count, so it returns at once if there are enough; false means the time
// ran out.
bool HttpTestServer::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return logChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return log_.size() >= count; });
}

// Called before the answer, so a test can wait for a request whose reply is held back.
void HttpTestServer::Remember(const HttpTestServerRequest& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(request);
  }
  logChanged_.notify_all();
}

void HttpTestServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_ || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    // Without Nagle's delay, small pieces such as the single bytes of SlowTrickle go out at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int connection = ++connections_;
    // The descriptor is listed before its thread starts, so the thread finds the entry to remove
    // when it ends.
    std::lock_guard<std::mutex> lock(mutex_);
    clientFds_.push_back(fd);
    clientThreads_.emplace_back([this, fd, connection] { ServeConnection(fd, connection); });
  }
}

bool HttpTestServer::WaitReadable(int fd) const {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || stopping_ || (fds[1].revents & POLLIN)) return false;
    return true;
  }
}

// Keeps the connection open without replying until the client closes it or the server stops; what
// the client still sends is thrown away.
void HttpTestServer::DrainUntilGone(int fd) const {
  while (WaitReadable(fd)) {
    char sink[4096];
    if (recv(fd, sink, sizeof sink, 0) <= 0) break;
  }
}

void HttpTestServer::ServeConnection(int fd, int connection) {
  // Kept across requests: bytes read past the end of one request are the start of the next.
  std::string buffer;
  for (;;) {
    HttpTestServerRequest request;
    request.connection = connection;
    if (!ReadRequest(fd, buffer, request)) break;
    Remember(request);
    bool keepAlive = true;
    if (!Answer(fd, request, keepAlive) || !keepAlive) break;
  }
  {
    // Removal and close share the lock, so the destructor cannot shut down a number that was
    // closed and has since been given to another descriptor.
    std::lock_guard<std::mutex> lock(mutex_);
    clientFds_.erase(std::remove(clientFds_.begin(), clientFds_.end(), fd), clientFds_.end());
    close(fd);
  }
}

// False ends the connection: on a closed or failing socket, a stop, a request line without two
// spaces or an oversized part.
bool HttpTestServer::ReadRequest(int fd, std::string& buffer, HttpTestServerRequest& request) {
  size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxRequestHead || !WaitReadable(fd)) return false;
    char chunk[16384];
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
  }
  std::string head = buffer.substr(0, headEnd);
  buffer.erase(0, headEnd + 4);

  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t space1 = requestLine.find(' ');
  size_t space2 = requestLine.find(' ', space1 == std::string::npos ? 0 : space1 + 1);
  if (space1 == std::string::npos || space2 == std::string::npos) return false;
  request.method = requestLine.substr(0, space1);
  request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  request.version = requestLine.substr(space2 + 1);
  size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (position < head.size()) {
    size_t end = head.find("\r\n", position);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(position, end - position);
    // Splitting at the first colon keeps a host value with a port whole; a line without a colon is
    // skipped.
    size_t colon = line.find(':');
    if (colon != std::string::npos) request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    position = end + 2;
  }

  std::string lengthText = request.Header("Content-Length");
  size_t length = lengthText.empty() ? 0 : static_cast<size_t>(std::strtoull(lengthText.c_str(), nullptr, 10));
  if (length > kMaxRequestBody) return false;
  while (buffer.size() < length) {
    if (!WaitReadable(fd)) return false;
    char chunk[16384];
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
  }
  request.body = buffer.substr(0, length);
  buffer.erase(0, length);
  return true;
}

bool HttpTestServer::Answer(int fd, const HttpTestServerRequest& request, bool& keepAlive) {
  // Routing ignores the query, so "/a?x=1" finds "/a", while the log keeps the full target.
  std::string path = request.target.substr(0, request.target.find('?'));
  HttpTestServerRoute route;
  bool found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = routes_.find(path);
    found = it != routes_.end();
    if (found) {
      // Works on a copy, so the lock is not held while sending. With a fault count of 2, two
      // requests get the fault and the third finds 0, which clears it in the copy; a negative
      // count never runs down.
      route = it->second;
      if (it->second.faultCount == 0) route.fault = HttpFault::None;
      if (it->second.faultCount > 0) --it->second.faultCount;
    }
  }
  if (!found) {
    route.status = 404;
    route.body = "not found\n";
  }
  // A body without a length ends where the connection closes, so noLength rules out keeping it
  // open.
  keepAlive = !route.closeAfter && !route.noLength && strcasecmp(request.Header("Connection").c_str(), "close") != 0;

  int status = route.status;
  std::string body = route.body;
  std::string extra;
  // Compared as text, not as dates. A 304 also skips the range branch below, which needs 200.
  if (status == 200 && !route.lastModified.empty() && request.Header("If-Modified-Since") == route.lastModified) {
    status = 304;
    body.clear();
  }
  std::string rangeHeader = request.Header("Range");
  if (status == 200 && route.ranges && !rangeHeader.empty() && route.fault != HttpFault::IgnoreRange) {
    size_t first = 0, last = 0;
    if (!ParseRange(rangeHeader, body.size(), first, last)) {
      status = 416;
      extra += "Content-Range: bytes */" + std::to_string(body.size()) + "\r\n";
      body.clear();
    } else {
      size_t total = body.size();
      // Content-Range names the altered range, so head and body agree: asked for 2 to 4 of 10
      // bytes, ShiftedRange sends 3 to 5 and OversizedRange 2 to 5.
      if (route.fault == HttpFault::ShiftedRange && first + 1 < total) {
        ++first;
        last = std::min(last + 1, total - 1);
      }
      if (route.fault == HttpFault::OversizedRange && last + 1 < total) ++last;
      body = body.substr(first, last - first + 1);
      status = 206;
      extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
               std::to_string(total) + "\r\n";
    }
  }
  // Changes one byte but not the length; coming after the range cut, it alters the first byte of a
  // partial body too.
  if (route.fault == HttpFault::WrongBody && !body.empty()) body[0] = static_cast<char>(body[0] ^ 0x5a);

  // The reply to HEAD keeps the Content-Length of the body it leaves out, whereas 304 and 204
  // carry none.
  const bool noBody = request.method == "HEAD" || status == 304 || status == 204 || (status >= 100 && status < 200);
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonFor(status) + "\r\n";
  head += "Server: QuorvaneTestServer\r\n";
  if (!route.location.empty()) head += "Location: " + route.location + "\r\n";
  if (!route.lastModified.empty()) head += "Last-Modified: " + route.lastModified + "\r\n";
  if (route.ranges) head += "Accept-Ranges: bytes\r\n";
  for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
  head += extra;
  if (status != 304 && status != 204) {
    if (route.chunked)
      head += "Transfer-Encoding: chunked\r\n";
    else if (!route.noLength)
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  if (!keepAlive) head += "Connection: close\r\n";
  head += "\r\n";
  // Not even the head is sent, so the client has to give up by itself.
  if (route.fault == HttpFault::Silent) {
    DrainUntilGone(fd);
    return false;
  }
  if (route.fault == HttpFault::TruncatedHeaders) {
    SendAll(fd, head.data(), head.size() / 2);
    return false;
  }
  if (!SendAll(fd, head)) return false;
  if (noBody) return true;

  // The head has gone out whole by now, so a Content-Length in it still promises the full body
  // when, of 10 bytes, only 5 follow.
  const size_t half = body.size() / 2;
  switch (route.fault) {
    case HttpFault::TruncatedBody:
      SendAll(fd, body.data(), half);
      return false;
    case HttpFault::ResetMidBody: {
      SendAll(fd, body.data(), half);
      linger hard{1, 0};  // close with RST instead of FIN
      // Takes effect when ServeConnection closes the descriptor.
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return false;
    }
    case HttpFault::Stall:
      SendAll(fd, body.data(), half);
      DrainUntilGone(fd);
      return false;
    case HttpFault::SlowTrickle:
      for (size_t i = 0; i < body.size(); ++i) {
        // Checked for each byte, so the destructor does not have to wait for the whole trickle.
        if (stopping_ || !SendAll(fd, body.data() + i, 1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(route.trickleDelayMs));
      }
      return true;
    default:
      break;
  }
  if (!route.chunked) return SendAll(fd, body);
  // At least 1, because a step of 0 would never advance. Ten bytes in steps of 4 go out as chunks
  // of 4, 4 and 2, then the empty chunk that ends the body.
  const size_t step = std::max<size_t>(1, route.chunkSize);
  for (size_t offset = 0; offset < body.size(); offset += step) {
    size_t size = std::min(step, body.size() - offset);
    char sizeLine[32];
    std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", size);
    if (!SendAll(fd, sizeLine) || !SendAll(fd, body.data() + offset, size) || !SendAll(fd, "\r\n", 2)) return false;
  }
  return SendAll(fd, "0\r\n\r\n", 5);
}

}  // namespace QuorvaneTest
