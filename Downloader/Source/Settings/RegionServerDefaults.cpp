// The maker's network as the downloader ships it. The host names are the maker's; the address
// blocks are placeholders in the documentation ranges (RFC 5737), which never route, until the
// maker's own blocks are configured here.
#include "Downloader/RegionServerTable.h"

namespace Downloader {

namespace {

RegionBlock Block(const char* region, const char* group, uint8_t a, uint8_t b, uint8_t c, uint8_t first,
                  uint8_t count = 8) {
  return RegionBlock{region, group, a, b, c, first, count};
}

}  // namespace

RegionServerSettings DefaultRegionServerSettings() {
  RegionServerSettings settings;
  settings.hosts = {
      {"NA", "123", "us.version.quorvane.com"}, {"EU", "13", "eu.version.quorvane.com"},
      {"KR", "12", "kr.version.quorvane.com"},  {"CN", "123", "cn.version.quorvane.com"},
      {"TW", "2", "tw.version.quorvane.com"},
  };
  settings.fallbackBlocks = {
      Block("NA", "1", 192, 0, 2, 8),   Block("NA", "2", 192, 0, 2, 16),  Block("NA", "3", 192, 0, 2, 24),
      Block("EU", "1", 192, 0, 2, 40),  Block("EU", "3", 192, 0, 2, 56),  Block("KR", "1", 192, 0, 2, 72),
      Block("KR", "2", 192, 0, 2, 80),  Block("CN", "1", 192, 0, 2, 96),  Block("CN", "2", 192, 0, 2, 104),
      Block("CN", "3", 192, 0, 2, 112), Block("TW", "2", 192, 0, 2, 136),
  };
  settings.serverBlocks = {
      Block("NA", "4", 198, 51, 100, 0),   Block("NA", "5", 198, 51, 100, 8),   Block("NA", "6", 198, 51, 100, 16),
      Block("NA", "7", 198, 51, 100, 24),  Block("DR", "1", 203, 0, 113, 0, 72), Block("DR", "2", 203, 0, 113, 128, 72),
      Block("EU", "2", 198, 51, 100, 48),  Block("EU", "4", 198, 51, 100, 64),  Block("EU", "5", 198, 51, 100, 72),
      Block("EU", "6", 198, 51, 100, 80),  Block("EU", "7", 198, 51, 100, 88),  Block("CN", "4", 198, 51, 100, 128),
      Block("CN", "5", 198, 51, 100, 136), Block("CN", "6", 198, 51, 100, 144), Block("CN", "7", 198, 51, 100, 152),
      Block("CN", "8", 198, 51, 100, 160), Block("CN", "9", 198, 51, 100, 168), Block("CN", "A", 198, 51, 100, 176),
  };
  return settings;
}

}  // namespace Downloader
