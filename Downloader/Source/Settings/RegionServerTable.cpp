/*
 * Keeps IPv4 server addresses by region and group and hands them out at random without repeats.
 * Initialize fills the table once, from host lookups or, where a lookup fails, from the fixed
 * blocks in the settings. PickAddress then draws from a country's region until nothing new is left
 * there, and ResetHandedOut makes the same addresses available again. Addresses are held in host
 * byte order, and mutex_ guards the groups, the handed-out list and the two run-once flags.
 */
#include "Downloader/RegionServerTable.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/Net.h"
#include "Downloader/EngineLog.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Thread.h"

namespace Downloader {

using Text = Quorvane::STL::String;

namespace {

constexpr int kMaxHostAddresses = 30;

// A country outside both lists is its own region: "GB" gives "EU", "US" gives "NA", but "KR" stays
// "KR". In the last case the caller's own pointer comes back, so it must stay valid while the
// result is used.
const char* RegionOfCountry(const char* country) {
  static constexpr const char* kEurope[] = {"GB", "FR", "RU", "DE", "ES"};
  static constexpr const char* kAmerica[] = {"MX", "US"};
  for (const char* c : kEurope)
    if (std::strcmp(country, c) == 0) return "EU";
  for (const char* c : kAmerica)
    if (std::strcmp(country, c) == 0) return "NA";
  return country;
}

// The first part lands in the top byte: 1, 2, 3, 4 gives 0x01020304.
uint32_t MakeAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}

}  // namespace

// One host name's lookup, which may run on a thread of its own.
struct RegionServerTable::Lookup {
  const char* host = nullptr;
  Quorvane::Net::Address found[kMaxHostAddresses];
  // Goes into the lookup as the room in found and is read afterwards as the number of addresses.
  int count = kMaxHostAddresses;
  bool resolved = false;

  static int32_t Run(void* argument) {
    auto* lookup = static_cast<Lookup*>(argument);
    // An empty name would resolve this machine's own.
    lookup->resolved = lookup->host != nullptr && lookup->host[0] != '\0' &&
                       Quorvane::Net::ResolveHostAddresses(lookup->host, lookup->found, &lookup->count) && lookup->count > 0;
    return 0;
  }
};

RegionServerTable::RegionServerTable(RegionServerSettings settings) : settings_(std::move(settings)) {}

void RegionServerTable::Initialize() {
  {
    Quorvane::Thread::ScopedLock lock(mutex_);
    // A second caller returns here at once, even while the first is still looking names up.
    if (initialized_) return;
    initialized_ = true;
  }
  // The names are looked up side by side, so that start-up waits for the slowest answer rather
  // than for all of them in turn; the table is filled in the regions' order as before.
  const size_t count = settings_.hosts.size();
  // Sized in full before the first thread starts, since the threads hold pointers to the elements.
  Quorvane::STL::Vector<Lookup> lookups(count);
  Quorvane::STL::Vector<Quorvane::Thread::ThreadRecord*> threads(count, nullptr);
  for (size_t i = 0; i < count; ++i) {
    lookups[i].host = settings_.hosts[i].host.c_str();
    if (!Quorvane::Thread::CreateThread(&Lookup::Run, &lookups[i], &threads[i], "Region lookup", 0, 0)) threads[i] = nullptr;
  }
  for (size_t i = 0; i < count; ++i) {
    if (threads[i] == nullptr) {
      Lookup::Run(&lookups[i]);  // no thread to be had: looked up here
      continue;
    }
    // Joining comes before any result is read and keeps lookups alive until its last thread is
    // done.
    Quorvane::Thread::JoinThread(threads[i]);
    Quorvane::Thread::ReleaseThread(threads[i]);
  }
  for (size_t i = 0; i < count; ++i) {
    const RegionServerSettings::Host& host = settings_.hosts[i];
    if (TakeLookup(host.region.c_str(), host.group.c_str(), lookups[i])) continue;
    for (const RegionBlock& block : settings_.fallbackBlocks) {
      if (block.region == host.region)
        AddRange(block.region.c_str(), block.group.c_str(), block.a, block.b, block.c, block.first, block.count);
    }
  }
}

// Replaces the whole group if it already exists; addresses are not merged.
void RegionServerTable::SetGroup(const char* region, const char* group, Group addresses) {
  Quorvane::Thread::ScopedLock lock(mutex_);
  regions_[Text(region)][Text(group)] = std::move(addresses);
}

bool RegionServerTable::AddHost(const char* region, const char* group, const char* host) {
  Lookup lookup;
  lookup.host = host;
  Lookup::Run(&lookup);
  return TakeLookup(region, group, lookup);
}

bool RegionServerTable::TakeLookup(const char* region, const char* group, const Lookup& lookup) {
  if (!lookup.resolved) {
    char line[1200];
    Quorvane::String::Format(line, sizeof line,
                             "User's computer cannot find IP address for %s.  User's Internet connection may not be "
                             "working.",
                             lookup.host != nullptr ? lookup.host : "");
    WriteMainLog(line);
    return false;
  }
  Group addresses;
  // Converted to host byte order so that these compare equal to addresses from MakeAddress.
  for (int i = 0; i < lookup.count && i < kMaxHostAddresses; ++i) addresses.push_back(ntohl(lookup.found[i].address));
  SetGroup(region, group, std::move(addresses));
  return true;
}

// With first 250 and count 10 the group gets the six addresses ending in 250 to 255.
void RegionServerTable::AddRange(const char* region, const char* group, uint8_t a, uint8_t b, uint8_t c, uint8_t first,
                                 uint8_t count) {
  Group addresses;
  // A block never runs past the end of its /24.
  for (unsigned i = 0; i < count && first + i <= 255; ++i) addresses.push_back(MakeAddress(a, b, c, static_cast<uint8_t>(first + i)));
  SetGroup(region, group, std::move(addresses));
}

// Returns 0 when the country is null, its region is unknown or all the region's addresses are
// already handed out.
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
  // Groups may share addresses, so they are counted once: {1, 2} and {2, 3} make three. With 1 and
  // 2 handed out, given is 2 and the loop below still has 3 to find. Without this test the loop
  // would never end on a used-up region, and an empty one would divide by zero.
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  size_t given = 0;
  for (uint32_t address : distinct) given += std::binary_search(handedOut_.begin(), handedOut_.end(), address);
  if (given >= distinct.size()) return 0;
  for (;;) {
    // The group is drawn first, so a group of two addresses comes up as often as one of thirty.
    const Group& group = *groups[static_cast<size_t>(std::rand()) % groups.size()];
    const uint32_t address = group[static_cast<size_t>(std::rand()) % group.size()];
    // Inserting at the lower bound keeps handedOut_ sorted, which both binary searches depend on.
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

// The settings' server blocks join the table on the first call. SetGroup locks mutex_ again under
// this lock, so the mutex has to allow that to one thread.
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
