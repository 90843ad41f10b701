// The UPnP state of one download session: what the gateway said about itself and whether the
// session's listening port is mapped on it. Setup runs on the session's "UPnP Config Thread";
// RemovePortMapping runs on the session thread at the end of a run, after that thread has ended,
// and deletes the mapping or, where one existed before the run, writes it back as it was.
#pragma once

#include <atomic>
#include <cstdint>

namespace Downloader {

// Receives the progress lines of the set-up and of the removal.
using UPnPLogHook = void (*)(const char* text, void* user);

inline constexpr const char kUPnPMappingDescription[] = "Quorvane Downloader";

// Texts are always NUL-terminated and cut at 255 characters. The other threads read the texts
// without a lock: they are written before portMapped is set.
struct UPnPDeviceState {
  char manufacturer[256] = {};
  char modelName[256] = {};
  char modelNumber[256] = {};
  char deviceUrl[256] = {};  // the gateway's manufacturerURL
  char message[256] = {};    // "Add UPnP Device port forward: %d" as last formatted
  std::atomic<bool> existingMapping{false};
  std::atomic<bool> existingEnabled{false};
  std::atomic<bool> deviceFound{false};
  std::atomic<bool> portMapped{false};  // by this set-up or already before it
  int32_t port = 0;                     // external and internal port
  char address[256] = {};               // this machine's address: the mapping's internal client
  // The mapping found before the set-up, as the gateway reported it, to be written back as it was.
  char existingClient[16] = {};
  int32_t existingInternalPort = 0;
  char existingDescription[256] = {};
  char existingLease[16] = {};
};

// Finds the gateway and maps the port; false when no gateway was found or the mapping failed.
// abort (may be null) is looked at before each device and each command.
bool UPnP_Startup(UPnPDeviceState& device, UPnPLogHook hook, void* user, const std::atomic<int32_t>* abort);
// Deletes the mapping, or writes back the one found before the set-up as it was (its client,
// internal port, description, lease and enabled state); one that was enabled was never touched.
bool UPnP_Shutdown(UPnPDeviceState& device, bool existing, bool enabled);

class CNetworkConfig {
 public:
  CNetworkConfig() = default;
  virtual ~CNetworkConfig() = default;
  CNetworkConfig(const CNetworkConfig&) = delete;
  CNetworkConfig& operator=(const CNetworkConfig&) = delete;

  // mode is the session's upnpBy: 1 runs without mapping anything. True unless aborted.
  bool Setup(const char* address, int32_t port, int32_t mode, const std::atomic<int32_t>& abort);
  void Log(const char* text);
  void RemovePortMapping();

  UPnPDeviceState device;
  int32_t mode = 10;
  UPnPLogHook logHook = nullptr;
  void* logUser = nullptr;
  std::atomic<int32_t> state{0};  // 2 once a set-up reached a gateway; never set back
};

}  // namespace Downloader
