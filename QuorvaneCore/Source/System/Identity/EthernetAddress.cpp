// The primary Ethernet interface's hardware address.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ether.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/MachineIdentity.h"
#include "Quorvane/Sys/String.h"

namespace Quorvane::System {

namespace {

constexpr int kMaxInterfaces = 64;

// Writes one entry per link-layer address, up to capacity, and returns the count, or -1 when the
// system's list cannot be read. Entries of other families are skipped, so an interface's IP
// addresses do not repeat it.
int ListSystemInterfaces(NetworkInterface* out, int capacity, void*) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int count = 0;
  for (ifaddrs* item = list; item != nullptr && count < capacity; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_PACKET || item->ifa_name == nullptr) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(item->ifa_addr);
    NetworkInterface& entry = out[count++];
    entry = NetworkInterface{};
    String::Copy(entry.name, item->ifa_name, sizeof entry.name);
    // A shorter address leaves the field zero, which AddressFromInterfaces treats as having none.
    if (link->sll_halen >= 6) std::memcpy(entry.hardwareAddress, link->sll_addr, 6);
    entry.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
  }
  freeifaddrs(list);
  return count;
}

// The interface of the IPv4 default route with the lowest metric, from the kernel's table.
bool SystemDefaultRoute(char* name, size_t size, void*) {
  FILE* routes = std::fopen("/proc/net/route", "re");
  if (routes == nullptr) return false;
  char line[512];
  bool found = false;
  unsigned long bestMetric = 0;
  std::fgets(line, sizeof line, routes);  // the column titles
  while (std::fgets(line, sizeof line, routes) != nullptr) {
    char interface[64];
    unsigned long destination, gateway, flags, references, use, metric, mask;
    // The width 63 leaves room for the terminator in interface. A line that does not yield all
    // eight fields is skipped.
    if (std::sscanf(line, "%63s %lx %lx %lx %lu %lu %lu %lx", interface, &destination, &gateway, &flags, &references,
                    &use, &metric, &mask) != 8) {
      continue;
    }
    const unsigned long kRouteUp = 0x1;
    if (destination != 0 || mask != 0 || (flags & kRouteUp) == 0) continue;
    // The strict comparison keeps the earlier route when metrics are equal.
    if (!found || metric < bestMetric) {
      String::Copy(name, interface, size);
      bestMetric = metric;
      found = true;
    }
  }
  std::fclose(routes);
  return found;
}

constexpr InterfaceSource kSystemSource{&ListSystemInterfaces, &SystemDefaultRoute, nullptr};
// Only the pointer is held, so an installed source must outlive its use.
std::atomic<const InterfaceSource*> gSource{&kSystemSource};

bool IsZero(const uint8_t address[6]) {
  for (int i = 0; i < 6; ++i) {
    if (address[i] != 0) return false;
  }
  return true;
}

// Tries the default route's interface first, then any usable one; out is written only on success.
bool AddressFromInterfaces(uint8_t out[6]) {
  const InterfaceSource* source = gSource.load();
  NetworkInterface interfaces[kMaxInterfaces];
  int count = source->list(interfaces, kMaxInterfaces, source->context);
  if (count <= 0) return false;
  // An installed source may report more entries than the array holds.
  if (count > kMaxInterfaces) count = kMaxInterfaces;
  char routeName[sizeof interfaces[0].name] = {};
  if (source->defaultRoute(routeName, sizeof routeName, source->context)) {
    for (int i = 0; i < count; ++i) {
      const NetworkInterface& entry = interfaces[i];
      if (std::strcmp(entry.name, routeName) == 0 && !IsZero(entry.hardwareAddress)) {
        std::memcpy(out, entry.hardwareAddress, 6);
        return true;
      }
    }
  }
  // Reached when there is no default route or its interface has no hardware address, as a tunnel
  // may not; list order then decides.
  for (int i = 0; i < count; ++i) {
    const NetworkInterface& entry = interfaces[i];
    if (!entry.loopback && !IsZero(entry.hardwareAddress)) {
      std::memcpy(out, entry.hardwareAddress, 6);
      return true;
    }
  }
  return false;
}

}  // namespace

// Null brings back the system source.
void SetInterfaceSource(const InterfaceSource* source) { gSource.store(source ? source : &kSystemSource); }

void GetPrimaryEthernetAddress(uint8_t out[6]) {
  std::memset(out, 0, 6);
  if (AddressFromInterfaces(out)) return;
  // Next comes the system's ethers database, looked up under the name localhost.
  ether_addr host{};
  if (ether_hostton("localhost", &host) == 0) {
    std::memcpy(out, host.ether_addr_octet, 6);
    return;
  }
  // No address to be had: the identity then differs from call to call.
  if (getrandom(out, 6, 0) == 6) return;
  // Runs when getrandom did not deliver all six bytes, and overwrites any it did.
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(std::rand() % 256);
}

}  // namespace Quorvane::System
