// The maker's servers per region of the world: the version servers that serve the server
// configuration and the background metainfo, and further address blocks of the maker, by which
// peers are recognised as the maker's own. Addresses are IPv4 numbers a.b.c.d held as
// a << 24 | b << 16 | c << 8 | d.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Downloader {

// count consecutive addresses a.b.c.first ... a.b.c.(first + count - 1) of one group.
struct RegionBlock {
  Quorvane::STL::String region;
  Quorvane::STL::String group;
  uint8_t a, b, c, first;
  uint8_t count;
};

// Settings of the maker's network: the version-server host of each region, the blocks used when
// a host does not resolve, the blocks of the maker's other servers, and the HTTP port of the
// version servers.
struct RegionServerSettings {
  struct Host {
    Quorvane::STL::String region;
    Quorvane::STL::String group;  // where its resolved addresses go
    Quorvane::STL::String host;
  };
  Quorvane::STL::Vector<Host> hosts;                  // in the order they are resolved
  Quorvane::STL::Vector<RegionBlock> fallbackBlocks;  // of the region whose host did not resolve
  Quorvane::STL::Vector<RegionBlock> serverBlocks;    // added at the first IsServerAddress
  uint16_t port = 80;
};

// The maker's network as the downloader ships: NA, EU, KR, CN and TW version servers, the
// server-only region DR.
RegionServerSettings DefaultRegionServerSettings();

class RegionServerTable {
 public:
  explicit RegionServerTable(RegionServerSettings settings = DefaultRegionServerSettings());
  RegionServerTable(const RegionServerTable&) = delete;
  RegionServerTable& operator=(const RegionServerTable&) = delete;

  // Once (later calls return at once): resolves each region's host, or takes its fallback blocks.
  void Initialize();
  // The host's addresses (at most 30) become the group's; false, with a line in the main log,
  // when the name does not resolve.
  bool AddHost(const char* region, const char* group, const char* host);
  // The group becomes the block's addresses; a group set again is replaced.
  void AddRange(const char* region, const char* group, uint8_t a, uint8_t b, uint8_t c, uint8_t first, uint8_t count);
  // A random address of the country's region not handed out since the last reset; 0 when none
  // is left or the country has no region. GB, FR, RU, DE and ES are EU; MX and US are NA; any
  // other country names its region itself.
  uint32_t PickAddress(const char* country);
  void ResetHandedOut();
  // True for any address of any group of any region, the server blocks included.
  bool IsServerAddress(uint32_t address);

  uint16_t Port() const { return settings_.port; }

 private:
  using Group = Quorvane::STL::Vector<uint32_t>;
  using Region = Quorvane::STL::Map<Quorvane::STL::String, Group>;

  struct Lookup;

  void SetGroup(const char* region, const char* group, Group addresses);
  // The lookup's addresses become the group's; false, with the main log's line, when it found none.
  bool TakeLookup(const char* region, const char* group, const Lookup& lookup);

  const RegionServerSettings settings_;
  // Guards regions_, handedOut_ and serverBlocksAdded_; nothing is locked while it is held
  // except the core log.
  mutable Quorvane::Thread::Mutex mutex_;
  Quorvane::STL::Map<Quorvane::STL::String, Region> regions_;
  Quorvane::STL::Vector<uint32_t> handedOut_;  // sorted
  bool serverBlocksAdded_ = false;
  bool initialized_ = false;
};

// The process-wide table (with the default settings), made when first asked for.
RegionServerTable& GetRegionServerTable();

}  // namespace Downloader
