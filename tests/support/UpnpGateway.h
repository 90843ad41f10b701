// An Internet Gateway Device inside one namespace of a NetNamespaceRig: miniupnpd, answering
// SSDP and UPnP on the namespace's "eth0", its WAN side a veth pair of its own with a public-style
// address (wan0, 45.77.0.7/24; its peer end wan1 can be moved into another namespace to stand
// for the Internet). It maps for any client of the rig's subnet, but refuses external port 7000
// to everyone. Ends with the object.
#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/NetNamespace.h"

namespace QuorvaneTest {

struct UpnpGatewayIdentity {
  std::string manufacturer = "Quorvane Test Works";
  std::string manufacturerUrl = "http://gateway.test/";
  std::string modelName = "QvGate";
  std::string modelNumber = "7";
};

class UpnpGateway {
 public:
  UpnpGateway(const NetNamespaceRig& rig, int index, const std::string& folder,
              const UpnpGatewayIdentity& identity = UpnpGatewayIdentity());
  ~UpnpGateway();
  UpnpGateway(const UpnpGateway&) = delete;
  UpnpGateway& operator=(const UpnpGateway&) = delete;

  static bool Installed();
  bool Ready() const { return ready_; }
  const std::string& Error() const { return error_; }
  // What the daemon logged so far (read now, without waiting).
  std::string Log();

 private:
  std::unique_ptr<ChildProcess> daemon_;
  std::string log_;
  bool ready_ = false;
  std::string error_;
};

}  // namespace QuorvaneTest
