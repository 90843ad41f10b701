// A multicast DNS responder of its own inside one namespace of a NetNamespaceRig: a private
// message bus and the avahi daemon on it, answering on the namespace's "eth0" under the host name
// given (by default the rig's host name of the namespace). Programs that use the DNS-SD client calls reach it with Environment() (the bus address,
// and the client library's start-up warning silenced). Both daemons end with the object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/NetNamespace.h"

namespace QuorvaneTest {

class MdnsResponder {
 public:
  // folder: a private folder of the test for the bus socket and the configuration files.
  MdnsResponder(const NetNamespaceRig& rig, int index, const std::string& folder, const std::string& hostName = "");
  ~MdnsResponder();
  MdnsResponder(const MdnsResponder&) = delete;
  MdnsResponder& operator=(const MdnsResponder&) = delete;

  static bool Installed();
  // True once the daemon has announced its host name; what went wrong in Error() otherwise.
  bool Ready() const { return ready_; }
  const std::string& Error() const { return error_; }
  std::vector<std::string> Environment() const;

 private:
  std::string busAddress_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> daemon_;
  bool ready_ = false;
  std::string error_;
};

}  // namespace QuorvaneTest
