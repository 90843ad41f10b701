#include "Downloader/NetworkConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Upnp/UPnPInterface.h"
#include "Upnp/UPnPText.h"

namespace Downloader {

namespace {

void Say(UPnPLogHook hook, void* user, const char* text) {
  if (hook != nullptr) hook(text, user);
}

void SayWith(UPnPLogHook hook, void* user, const char* label, const char* text) {
  char line[300];
  std::snprintf(line, sizeof(line), "%s%s", label, text);
  Say(hook, user, line);
}

// A failure the user has to act on (a gateway refusing us): to the log and to the error output.
void Complain(UPnPLogHook hook, void* user, const char* line) {
  Say(hook, user, line);
  std::fprintf(stderr, "%s\n", line);
}

bool IsUsableClient(const char* address) {
  return address != nullptr && address[0] != '\0' && std::strncmp(address, "127.", 4) != 0 &&
         std::strcmp(address, "0.0.0.0") != 0;
}

}  // namespace

bool UPnP_Startup(UPnPDeviceState& device, UPnPLogHook hook, void* user, const std::atomic<int32_t>* abort) {
  Say(hook, user, "Creating UPnP interface");
  UPnPInterface upnp;
  Say(hook, user, "Getting UPnPDevice Information");
  device.portMapped = false;
  bool found = false;
  if (!upnp.Discover(&found, abort) || !found) {
    Say(hook, user, "No UPnP Device Found.");
    device.deviceFound = false;
    return false;
  }
  const IGDDescription& description = upnp.Description();
  CopyText(device.manufacturer, description.manufacturer);
  CopyText(device.modelName, description.modelName);
  CopyText(device.modelNumber, description.modelNumber);
  CopyText(device.deviceUrl, description.manufacturerUrl);
  Say(hook, user, "UPnP device Found:");
  SayWith(hook, user, "Manufacturer: ", device.manufacturer);
  SayWith(hook, user, "Model: ", device.modelName);
  SayWith(hook, user, "Model Number: ", device.modelNumber);
  SayWith(hook, user, "Device URL: ", device.deviceUrl);
  // The gateway maps to the address it sees us by. The engine's text comes from the host name,
  // which on a stock machine resolves to a loopback address the gateway refuses.
  if (IsUsableClient(upnp.LanAddress())) CopyText(device.address, upnp.LanAddress());
  device.deviceFound = true;
  device.existingMapping = false;
  device.existingEnabled = false;
  // A later run of the session must not write back what an earlier one found.
  device.existingClient[0] = device.existingDescription[0] = device.existingLease[0] = '\0';
  device.existingInternalPort = 0;

  bool exists = false;
  bool enabled = false;
  MappingEntry entry;
  if (upnp.QueryMapping(device.address, device.port, "TCP", &exists, &enabled, false, abort, &entry)) {
    device.existingMapping = exists;
    device.existingEnabled = enabled;
    CopyText(device.existingClient, entry.internalClient);
    device.existingInternalPort = std::atoi(entry.internalPort);
    CopyText(device.existingDescription, entry.description);
    CopyText(device.existingLease, entry.leaseDuration);
    // Our description and our client: a run of ours that was killed left it. It is ours to
    // remove at the end, not someone else's to put back.
    if (exists && std::strcmp(entry.description, kUPnPMappingDescription) == 0 &&
        std::strcmp(entry.internalClient, device.address) == 0) {
      Say(hook, user, "Taking over the mapping an earlier run left.");
      device.existingMapping = false;
      device.existingEnabled = false;
    }
  } else {
    Say(hook, user, "Could not find port mappings on UPnP Device.");
  }
  if (device.existingMapping && device.existingEnabled) {
    Say(hook, user, "Port-mapping already exists.");
    device.portMapped = true;
    return true;
  }
  std::snprintf(device.message, sizeof(device.message), "Add UPnP Device port forward: %d", device.port);
  Say(hook, user, device.message);
  if (upnp.AddMapping(device.address, device.port, "TCP", kUPnPMappingDescription, true, false, abort)) {
    device.portMapped = true;
    Say(hook, user, "External port has been successfully mapped.");
    return true;
  }
  char line[640];
  std::snprintf(line, sizeof(line), "UPnP: mapping port %d to %s:%d failed: %s", device.port, device.address,
                device.port, upnp.LastError());
  Complain(hook, user, line);
  Say(hook, user, "Unable to successfully forward port.");
  return false;
}

bool UPnP_Shutdown(UPnPDeviceState& device, bool existing, bool enabled) {
  // An enabled mapping found at the start was left alone: there is nothing to put back.
  if (existing && enabled) return true;
  UPnPInterface upnp;
  if (existing) {
    const char* client = device.existingClient[0] != '\0' ? device.existingClient : device.address;
    const char* description = device.existingDescription[0] != '\0' ? device.existingDescription
                                                                     : kUPnPMappingDescription;
    const char* lease = device.existingLease[0] != '\0' ? device.existingLease : nullptr;
    return upnp.AddMapping(client, device.port, "TCP", description, enabled, false, nullptr,
                           device.existingInternalPort, lease);
  }
  return upnp.DeleteMapping(device.port, "TCP", false, nullptr);
}

bool CNetworkConfig::Setup(const char* address, int32_t port, int32_t givenMode, const std::atomic<int32_t>& abort) {
  CopyText(device.address, address);
  mode = givenMode;
  device.port = port;
  if (mode == 1) return abort.load() == 0;
  if (UPnP_Startup(device, logHook, logUser, &abort)) {
    state = 2;
    return true;
  }
  return abort.load() == 0;
}

void CNetworkConfig::Log(const char* text) {
  if (logHook != nullptr) logHook(text, logUser);
}

void CNetworkConfig::RemovePortMapping() {
  if (!device.portMapped) return;
  if (!device.existingMapping) {
    char line[64];
    std::snprintf(line, sizeof(line), "Removing port %d from UPnP device", device.port);
    Log(line);
  }
  if (state == 2) {
    Log("begin - UPnP_Shutdown");
    const bool ok = UPnP_Shutdown(device, device.existingMapping, device.existingEnabled);
    Log("end - UPnP_Shutdown");
    Log(ok ? "Success!" : "Error.");
    // The log has "Error." already; a user at the terminal should know a mapping may be left.
    if (!ok) std::fprintf(stderr, "UPnP: the mapping of port %d could not be taken away\n", device.port);
  }
}

}  // namespace Downloader
