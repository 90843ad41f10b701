// The gateway side of the port mapping: finds an Internet Gateway Device by SSDP, reads its root
// description (keeping the gateway's identity) and sends the port-mapping commands to its WAN
// connection service. One object serves one set-up or one removal.
#pragma once

#include <miniupnpc/miniupnpc.h>

#include <atomic>
#include <cstdint>

namespace Downloader {

struct MiniUpnpLibrary;

// What the reader keeps of a root description. URL and service fields hold at most 127
// characters, device fields at most 255.
struct IGDDescription {
  char currentElement[128];
  char urlBase[128];
  int32_t level;
  char cifControlUrl[128], cifEventSubUrl[128], cifScpdUrl[128], cifServiceType[128];
  char controlUrl[128], eventSubUrl[128], scpdUrl[128], serviceType[128];
  char tempControlUrl[128], tempEventSubUrl[128], tempScpdUrl[128], tempServiceType[128];
  char deviceType[256], friendlyName[256], modelName[256], modelNumber[256], manufacturer[256], manufacturerUrl[256];
  char tempDeviceType[256], tempFriendlyName[256], tempModelName[256], tempModelNumber[256], tempManufacturer[256],
      tempManufacturerUrl[256];
};

// Reads a root description into description (which the caller cleared); false when the text is
// not well-formed XML (what was read up to the fault stays).
bool ParseRootDescription(const char* text, int length, IGDDescription* description);

// An existing mapping as the gateway reported it.
struct MappingEntry {
  bool exists = false;
  bool enabled = false;
  char internalClient[16] = {};
  char internalPort[6] = {};
  char description[256] = {};
  char leaseDuration[16] = {};
};

class UPnPInterface {
 public:
  UPnPInterface();
  ~UPnPInterface();
  UPnPInterface(const UPnPInterface&) = delete;
  UPnPInterface& operator=(const UPnPInterface&) = delete;

  void Reset();
  bool Discover(bool* found, const std::atomic<int32_t>* abort);
  bool QueryMapping(const char* address, int32_t port, const char* protocol, bool* exists, bool* enabled,
                    bool rediscover, const std::atomic<int32_t>* abort, MappingEntry* entry = nullptr);
  bool AddMapping(const char* address, int32_t port, const char* protocol, const char* description, bool enabled,
                  bool rediscover, const std::atomic<int32_t>* abort, int32_t internalPort = 0,
                  const char* leaseDuration = nullptr);
  bool DeleteMapping(int32_t port, const char* protocol, bool rediscover, const std::atomic<int32_t>* abort);

  const IGDDescription& Description() const { return description_; }
  // This machine's address on the socket that fetched the chosen gateway's description: the
  // address the gateway sees us by, whatever the host name resolves to. Empty before a discovery.
  const char* LanAddress() const { return lanAddress_; }
  // Why the last AddMapping failed, in words; empty after a success.
  const char* LastError() const { return lastError_; }

  // How long a discovery waits for answers: 5000 ms; tests shorten it.
  static std::atomic<int32_t> discoveryWaitMs;

 private:
  int FindValidIGD(const std::atomic<int32_t>* abort);
  bool PrepareCommand(bool rediscover, const std::atomic<int32_t>* abort);

  const MiniUpnpLibrary* library_ = nullptr;  // loaded by the first discovery
  UPNPDev* devices_ = nullptr;
  UPNPUrls urls_{};
  bool haveUrls_ = false;
  IGDDescription description_;
  char lanAddress_[64] = {};
  char lastError_[192] = {};
};

}  // namespace Downloader
