// Bytes travelling between jobs: a heap buffer that is job data, with an optional archive entry
// whose attributes (stored and file size, flags, time, CRC32, MD5) describe the bytes when they
// are stored data.
#pragma once

#include <cstddef>

#include "Quorvane/Sys/Buffer.h"
#include "Quorvane/Sys/Job.h"
#include "Quorvane/Vakra/FileHandle.h"

template <size_t N>
class ManagedBuffer : public Quorvane::Jobs::JobData, public Quorvane::Util::Buffer<N, unsigned char> {
 public:
  explicit ManagedBuffer(size_t size = 0) : Quorvane::Util::Buffer<N, unsigned char>(size) {}
  // Drops the attached entry's stream reference and its handle cell, then the bytes.
  ~ManagedBuffer() override { DetachEntry(); }

  System_Vakra::FileHandle* GetAttachedEntry() const { return attached_; }
  // Takes over a handle that holds its own reference to the entry's stream (ZFileShareHandle).
  void AttachEntry(System_Vakra::FileHandle* handle) {
    DetachEntry();
    attached_ = handle;
  }

 private:
  void DetachEntry();

  System_Vakra::FileHandle* attached_ = nullptr;
};

template <>
void ManagedBuffer<0>::DetachEntry();

using InstallerBuffer = ManagedBuffer<0>;
