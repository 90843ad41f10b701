// The bytes of one patch: a buffer for the whole patch that is filled from its start on demand.
// A memory-backed source is complete from the outset; a stream-backed one asks its stream for
// the bytes a reader needs, so that looking at a patch's first chunks reads only those.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Patch {

// Supplies patch bytes beyond what a PatchSource already holds.
class IStream {
 public:
  virtual ~IStream() = default;
  // Reserved; nothing calls it.
  virtual int32_t Query() { return 0; }
  // Stores count bytes of the patch, starting at offset, at destination. True only when all of
  // them were stored.
  virtual bool Read(uint32_t offset, void* destination, uint32_t count) = 0;
};

// Delivers nothing; every memory-backed source points at the one process-wide instance.
class NullStream final : public IStream {
 public:
  bool Read(uint32_t offset, void* destination, uint32_t count) override;
};
IStream* GetNullStream();

class PatchSource {
 public:
  // Around a complete patch in memory, without a copy: the caller keeps the bytes alive for as
  // long as the source (and any patch object made from it) lives.
  static PatchSource* FromMemory(const void* data, uint32_t size);
  // A patch of size bytes read from stream as needed into a buffer the source owns. The stream
  // is not owned and must outlive the source.
  static PatchSource* FromStream(IStream* stream, uint32_t size);

  ~PatchSource();
  PatchSource(const PatchSource&) = delete;
  PatchSource& operator=(const PatchSource&) = delete;

  uint32_t Size() const { return size_; }
  uint32_t Loaded() const { return loaded_; }
  // The buffer; bytes below Loaded() are valid. May move when a stream-backed source grows.
  const uint8_t* Data() const { return data_; }

  // Makes bytes [offset, offset + count) present. False when the range is not inside the patch
  // or the stream could not deliver it.
  bool Ensure(uint32_t offset, uint32_t count);
  // Ensure, then copy the bytes out.
  bool ReadAt(uint32_t offset, void* destination, uint32_t count);
  // The whole patch, or null when the stream could not deliver it.
  const uint8_t* LoadAll();

  static void* operator new(size_t size);
  static void operator delete(void* pointer);

 private:
  PatchSource(const uint8_t* data, uint32_t size, uint32_t loaded, bool ownsData, IStream* stream);
  bool Reserve(uint64_t needed);

  uint32_t loaded_;
  const uint8_t* data_;
  uint32_t size_;
  uint32_t capacity_;  // bytes allocated for data_ when the source owns it
  bool ownsData_;
  IStream* stream_;
};

}  // namespace Quorvane::Patch
