// Fetches byte ranges of one streamed file from the servers its manifest entry names. One of a
// storage entry's three stores, but the only one that reads the manifests: it lives with
// streaming.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Storage {

class HttpSource {
 public:
  HttpSource(const STL::String& fileKey, uint64_t dataSize) : fileKey_(fileKey), dataSize_(dataSize) {}
  virtual ~HttpSource() = default;
  HttpSource(const HttpSource&) = delete;
  HttpSource& operator=(const HttpSource&) = delete;

  // One attempt on one server chosen now; a failure switches the matching servers off where they
  // allow it, so the next attempt goes elsewhere.
  virtual bool Read(void* destination, int64_t offset, uint32_t count);

  const STL::String& GetFileKey() const { return fileKey_; }
  uint64_t GetDataSize() const { return dataSize_; }

 private:
  STL::String fileKey_;
  uint64_t dataSize_;
};

}  // namespace Quorvane::Storage
