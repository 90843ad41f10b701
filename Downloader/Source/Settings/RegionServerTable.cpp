#include "Downloader/RegionServerTable.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/Net.h"
#include "Downloader/EngineLog.h"
#include "Quorvane/Sys/String.h"

namespace Downloader {

using Text = Quorvane::STL::String;

namespace {

constexpr int kMaxHostAddresses = 30;

const char* RegionOfCountry(const char* country) {
  static constexpr const char* kEurope[] = {"GB", "FR", "RU", "DE", "ES"};
  static constexpr const char* kAmerica[] = {"MX", "US"};
  for (const char* c : kEurope)
    if (std::strcmp(country, c) == 0) return "EU";
  for (const char* c : kAmerica)
    if (std::strcmp(country, c) == 0) return "NA";
  return country;
}

uint32_t MakeAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}

}  // namespace

RegionServerTable::RegionServerTable(RegionServerSettings settings) : settings_(std::move(settings)) {}

void RegionServerTable::Initialize() {
  {
    Quorvane::Thread::ScopedLock lock(mutex_);
    if (initialized_) return;
    initialized_ = true;
  }
  for (const RegionServerSettings::Host& host : settings_.hosts) {
    if (AddHost(host.region.c_str(), host.group.c_str(), host.host.c_str())) continue;
    for (const RegionBlock& block : settings_.fallbackBlocks) {
      if (block.region == host.region)
        AddRange(block.region.c_str(), block.group.c_str(), block.a, block.b, block.c, block.first, block.count);
    }
  }
}

void RegionServerTable::SetGroup(const char* region, const char* group, Group addresses) {
  Quorvane::Thread::ScopedLock lock(mutex_);
  regions_[Text(region)][Text(group)] = std::move(addresses);
}

bool RegionServerTable::AddHost(const char* region, const char* group, const char* host) {
  Quorvane::Net::Address found[kMaxHostAddresses];
  int count = kMaxHostAddresses;
  // An empty name would resolve this machine's own.
  if (host == nullptr || host[0] == '\0' || !Quorvane::Net::ResolveHostAddresses(host, found, &count) || count <= 0) {
    char line[1200];
    Quorvane::String::Format(line, sizeof line,
                             "User's computer cannot find IP address for %s.  User's Internet connection may not be "
                             "working.",
                             host != nullptr ? host : "");
    WriteMainLog(line);
    return false;
  }
  Group addresses;
  for (int i = 0; i < count && i < kMaxHostAddresses; ++i) addresses.push_back(ntohl(found[i].address));
  SetGroup(region, group, std::move(addresses));
  return true;
}

void RegionServerTable::AddRange(const char* region, const char* group, uint8_t a, uint8_t b, uint8_t c, uint8_t first,
                                 uint8_t count) {
  Group addresses;
  // A block never runs past the end of its /24.
  for (unsigned i = 0; i < count && first + i <= 255; ++i) addresses.push_back(MakeAddress(a, b, c, static_cast<uint8_t>(first + i)));
  SetGroup(region, group, std::move(addresses));
}

uint32_t RegionServerTable::PickAddress(const char* country) {
  if (country == nullptr) return 0;
  Quorvane::Thread::ScopedLock lock(mutex_);
  const auto region = regions_.find(Text(RegionOfCountry(country)));
  if (region == regions_.end()) return 0;
  Quorvane::STL::Vector<const Group*> groups;
  Quorvane::STL::Vector<uint32_t> distinct;
  for (const auto& [name, addresses] : region->second) {
    if (addresses.empty()) continue;  // only groups that have addresses are drawn from
    groups.push_back(&addresses);
    distinct.insert(distinct.end(), addresses.begin(), addresses.end());
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  size_t given = 0;
  for (uint32_t address : distinct) given += std::binary_search(handedOut_.begin(), handedOut_.end(), address);
  if (given >= distinct.size()) return 0;
  for (;;) {
    const Group& group = *groups[static_cast<size_t>(std::rand()) % groups.size()];
    const uint32_t address = group[static_cast<size_t>(std::rand()) % group.size()];
    const auto at = std::lower_bound(handedOut_.begin(), handedOut_.end(), address);
    if (at != handedOut_.end() && *at == address) continue;
    handedOut_.insert(at, address);
    return address;
  }
}

void RegionServerTable::ResetHandedOut() {
  Quorvane::Thread::ScopedLock lock(mutex_);
  handedOut_.clear();
}

bool RegionServerTable::IsServerAddress(uint32_t address) {
  Quorvane::Thread::ScopedLock lock(mutex_);
  if (!serverBlocksAdded_) {
    serverBlocksAdded_ = true;
    for (const RegionBlock& block : settings_.serverBlocks)
      AddRange(block.region.c_str(), block.group.c_str(), block.a, block.b, block.c, block.first, block.count);
  }
  for (const auto& [regionName, region] : regions_) {
    for (const auto& [groupName, addresses] : region)
      if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) return true;
  }
  return false;
}

RegionServerTable& GetRegionServerTable() {
  static RegionServerTable table;
  return table;
}

}  // namespace Downloader
