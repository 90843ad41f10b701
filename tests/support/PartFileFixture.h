// Puts any file into the form streaming servers keep it in: records of md5Size data bytes, each
// followed by the 32 hexadecimal digits of its MD5, the stream cut into part files "<name>.<n>" of
// splitSize data bytes each; and writes an item manifest naming servers that hold them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QuorvaneTest {

struct PartFileLayout {
  int32_t md5Size = 16384;
  int32_t splitSize = 1 << 20;
  bool upperCaseDigits = false;
};

// The whole transport stream of the data (records with their digests), before it is cut.
std::string TransportStream(const std::string& data, int32_t md5Size, bool upperCaseDigits = false);
// Writes <folder>/<name>.0, .1, ... and returns the paths in order.
std::vector<std::string> WritePartFiles(const std::string& data, const std::string& folder, const std::string& name,
                                        const PartFileLayout& layout);
// Turns one digit of a record's digest into another, so that record fails its check.
void DamageRecordDigest(const std::string& folder, const std::string& name, const PartFileLayout& layout,
                        int64_t dataOffset);

struct ManifestServer {
  std::string name;
  std::string location;  // "http://host:port/"
  int maxRetry = 2;
  int canDeactivate = 1;
};

// An item manifest: the servers, one server path "<serverPath>", one transport "<name>-transport"
// and the file <name> of that size, which every listed server may serve.
std::string ItemManifest(const std::string& name, uint64_t size, const std::string& serverPath,
                         const PartFileLayout& layout, const std::vector<ManifestServer>& servers);

}  // namespace QuorvaneTest
