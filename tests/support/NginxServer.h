// nginx started by a test: a configuration written into a private temporary folder, a free loopback
// port, the given fixture folder as its document root. When nginx is missing or does not come up,
// Available() is false and SkipReason() says why (tests then GTEST_SKIP with it).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/TempDir.h"

namespace QuorvaneTest {

class NginxServer {
 public:
  // With logAccess, every request is logged: its URI, its Range header, the status and the body
  // bytes sent, one line each (AccessLog).
  explicit NginxServer(const std::string& documentRoot, bool logAccess = false);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool Available() const { return pid_ > 0; }
  const std::string& SkipReason() const { return skipReason_; }
  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path (which starts with '/').
  std::string Url(const std::string& path) const;
  // The lines logged so far: "<uri> <range or -> <status> <bytes>".
  std::string AccessLog() const;

 private:
  bool StartOnce(const std::string& binary, const std::string& documentRoot);
  void Stop();

  TempDir folder_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool logAccess_ = false;
  std::string skipReason_;
};

}  // namespace QuorvaneTest
