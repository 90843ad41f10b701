// Readers of the four manifest kinds into a manifest database: item manifests (the top level),
// file manifests (version 1), source manifests and transport manifests. Manifests from servers
// are outside input: file names stay below the base folder, chains of manifests end after 8
// levels and read each manifest once, and only local manifests may name local files or
// "file://" servers. Failures push an error entry of facility 20 and return false, keeping what
// was stored before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Streaming::Manifests {

inline constexpr int kMaxManifestDepth = 8;

// Downloads a manifest text from a URL; false with the last result code of the URL download.
using ManifestFetch = bool (*)(const char* url, STL::String* text, int32_t* result);

struct ReadOptions {
  bool remote = false;            // the text came from a server
  ManifestFetch fetch = nullptr;  // null: the streaming HTTP download (five attempts)
};

// "http://" (any case): downloaded; anything else: a local file.
bool ReadManifests(ManifestDatabase* database, const char* pathOrUrl, const ReadOptions& options = {});

struct ManifestInfo {
  static bool ReadDirectFileFromBuffer(ManifestDatabase* database, const char* text, size_t length,
                                       const ReadOptions& options = {});
};

struct FileManifest {
  static bool ReadDirectFile(ManifestDatabase* database, const char* path, const ReadOptions& options = {});
  static bool ReadIndirectFile(ManifestDatabase* database, const char* url, const ReadOptions& options = {});
  static bool ReadDirectFileFromBuffer(ManifestDatabase* database, const char* text, size_t length,
                                       const ReadOptions& options = {});
};

struct SourceManifest {
  // An empty value succeeds without reading.
  static bool Initialize(ManifestDatabase* database, const char* pathOrUrl, const ReadOptions& options = {});
};

namespace Transport {
bool Initialize(ManifestDatabase* database, const char* pathOrUrl, const ReadOptions& options = {});
}  // namespace Transport

}  // namespace Quorvane::Streaming::Manifests
