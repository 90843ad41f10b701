/*
 * Runs one nginx child for the life of the object. The constructor finds a binary and makes up to
 * five attempts; an attempt picks a port, writes the configuration, forks and polls until the port
 * accepts a connection or the child has exited. pid_ ties the parts together: it turns positive
 * only once the port has answered, Available() reads it, and Stop() sets it back to -1 after
 * reaping the child. An attempt that fails after forking has reaped its own child, so the next one
 * inherits only the folder and the last skipReason_.
 */
#include "support/NginxServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace QuorvaneTest {
namespace {

// A port nobody listens on right now (nginx may still lose a race for it; the caller retries).
uint16_t FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  // sin_port is still zero here, so bind lets the kernel choose an unused port and getsockname
  // reads it back. If either call fails, port stays 0, which StartOnce treats as a failed attempt.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool CanConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The first executable candidate wins; PATH is not searched. An empty result means none was found.
std::string FindNginx() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
    if (access(candidate, X_OK) == 0) return candidate;
  return {};
}

}  // namespace

NginxServer::NginxServer(const std::string& documentRoot, bool logAccess) : logAccess_(logAccess) {
  std::string binary = FindNginx();
  if (binary.empty()) {
    skipReason_ = "nginx is not installed (scripts/install-deps.sh installs nginx-light)";
    return;
  }
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt)
    if (StartOnce(binary, documentRoot)) return;
  if (skipReason_.empty()) skipReason_ = "nginx did not start; see " + folder_.Path() + "/error.log";
}

NginxServer::~NginxServer() { Stop(); }

// nginx writes a request's line when it has finished with the request, so the line can appear
// slightly after the client has its whole reply.
std::string NginxServer::AccessLog() const { return ReadWholeFile(folder_.Path() + "/access.log"); }

std::string NginxServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool NginxServer::StartOnce(const std::string& binary, const std::string& documentRoot) {
  port_ = FreeLoopbackPort();
  if (port_ == 0) return false;
  const std::string& dir = folder_.Path();
  {
    // The stream lives in a block of its own so that it is flushed and closed before nginx reads
    // the file.
    std::ofstream conf(dir + "/nginx.conf", std::ios::trunc);
    // One process without a master: nothing to switch users for, and the test's own pid to stop.
    conf << "master_process off;\ndaemon off;\n"
         << "error_log " << dir << "/error.log warn;\npid " << dir << "/nginx.pid;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n"
         << (logAccess_ ? "  log_format ranges '$uri $http_range $status $body_bytes_sent';\n  access_log " + dir +
                                "/access.log ranges;\n"
                          : std::string("  access_log off;\n"))
         << "  default_type application/octet-stream;\n"
         // No tcp_nopush: corked, a reply of between one and two segments waits out the
         // client's delayed acknowledgement (some 40 ms) for its last segment.
         << "  sendfile on;\n  tcp_nopush off;\n"
         << "  keepalive_requests 100000;\n  keepalive_timeout 60s;\n"
         << "  client_body_temp_path " << dir << "/body;\n"
         << "  proxy_temp_path " << dir << "/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
         << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
         << "    root " << documentRoot << ";\n"
         << "    location / { }\n  }\n}\n";
  }
  std::string conf = dir + "/nginx.conf";
  std::string prefix = dir + "/";
  // "-e stderr" sends messages from before the configuration is read to stderr.log instead of
  // nginx's built-in log path, which an ordinary user often may not write. The array and its
  // strings are built before the fork, so the child has nothing to allocate.
  const char* argv[] = {binary.c_str(), "-p", prefix.c_str(), "-c", conf.c_str(), "-e", "stderr", nullptr};
  std::string log = dir + "/stderr.log";
  const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (logFd < 0 || nullFd < 0) {
    if (logFd >= 0) close(logFd);
    if (nullFd >= 0) close(nullFd);
    skipReason_ = "nginx could not be started: no log file";
    return false;
  }
  // A test that dies must not leave nginx behind holding the test runner's output pipe, so the
  // child gets SIGKILL when its parent goes (strictly: the thread that started it, which is the
  // test's own thread) and keeps none of its standard streams.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would not come any more; a
    // changed parent pid reveals that case.
    if (getppid() != parent) _exit(127);
    // The copies dup2 makes do not carry O_CLOEXEC, so these three descriptors survive execve
    // while the originals close.
    dup2(nullFd, 0);
    dup2(nullFd, 1);
    dup2(logFd, 2);
    execve(binary.c_str(), const_cast<char* const*>(argv), environ);
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; the polling loop below then sees the child as exited.
    _exit(127);
  }
  close(logFd);
  close(nullFd);
  if (pid < 0) {
    skipReason_ = "nginx could not be started";
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Looked at before connecting, so that a child that has already given up, for instance because
    // its port was taken, is reaped and reported with its logs.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      skipReason_ = "nginx exited at start: " + ReadWholeFile(log) + ReadWholeFile(dir + "/error.log");
      return false;
    }
    if (CanConnect(port_)) {
      pid_ = pid;
      skipReason_.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Killed and reaped here because pid_ was not set, so Stop() would not know of this child.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  skipReason_ = "nginx did not listen within 10 s";
  return false;
}

// The early return also protects the kill: with a pid of -1 it would signal every process the user
// may signal. SIGTERM gets 500 polls of 10 ms, about 5 s, before SIGKILL and a blocking wait.
void NginxServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace QuorvaneTest
