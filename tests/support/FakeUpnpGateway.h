// An Internet Gateway Device of the test's own, in-process, for the answers a real gateway will
// not give on request: a connection that is down, a refused or forgotten mapping, a disabled
// mapping, a root device of another type, several gateways at once. It answers SSDP searches on
// the multicast group and serves its root description and the WAN IP connection's control
// requests over HTTP, with a mapping table the test can read and set. Make it on a thread that is
// inside the network namespace it should serve (InNamespace): its sockets and threads stay there.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QuorvaneTest {

class FakeUpnpGateway {
 public:
  struct Mapping {
    std::string client;
    std::string internalPort;
    std::string enabled = "1";
    std::string description;
    std::string lease = "0";
  };
  struct Behaviour {
    bool connected = true;
    std::string rootDeviceType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
    std::string modelName = "FakeGate";
    std::string manufacturer = "Fake Works";
    int addError = 0;          // a UPnP error code for every AddPortMapping; 0 accepts
    bool forgetAdds = false;   // accepts AddPortMapping but keeps nothing
    int answerDelayMs = 0;     // before each HTTP answer
  };

  // address: the namespace's own address, which the description's location names.
  FakeUpnpGateway(const std::string& address, const Behaviour& behaviour);
  ~FakeUpnpGateway();
  FakeUpnpGateway(const FakeUpnpGateway&) = delete;
  FakeUpnpGateway& operator=(const FakeUpnpGateway&) = delete;

  bool Ready() const { return ready_; }
  // Keyed by "TCP:<external port>".
  std::map<std::string, Mapping> Mappings() const;
  void SetMapping(const std::string& key, const Mapping& mapping);
  // Every control request as "<action> <name>=<value> ...", in order.
  std::vector<std::string> Actions() const;
  int DescriptionFetches() const { return descriptionFetches_.load(); }

 private:
  void SsdpLoop();
  void HttpLoop();
  void Answer(int fd);
  std::string Control(const std::string& action, const std::string& body, int* status);
  std::string Description() const;

  std::string address_;
  Behaviour behaviour_;
  int ssdp_ = -1;
  int http_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t httpPort_ = 0;
  bool ready_ = false;
  std::atomic<int> descriptionFetches_{0};
  mutable std::mutex mutex_;  // guards mappings_ and actions_
  std::map<std::string, Mapping> mappings_;
  std::vector<std::string> actions_;
  std::thread ssdpThread_;
  std::thread httpThread_;
};

}  // namespace QuorvaneTest
