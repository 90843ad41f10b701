#include "Quorvane/Patch/PatchSource.h"

#include <cstring>
#include <new>

#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Patch {

namespace {
// A stream-backed source grows its buffer in steps of at least this many bytes.
constexpr uint32_t kMinimumGrowth = 4096;
}  // namespace

bool NullStream::Read(uint32_t, void*, uint32_t) { return false; }

IStream* GetNullStream() {
  // Constructed once and never destroyed, so that it outlives every patch object.
  alignas(NullStream) static unsigned char storage[sizeof(NullStream)];
  static NullStream* const instance = new (storage) NullStream;
  return instance;
}

void* PatchSource::operator new(size_t size) { return QV_ALLOC(size); }
void PatchSource::operator delete(void* pointer) { QV_FREE(pointer); }

PatchSource::PatchSource(const uint8_t* data, uint32_t size, uint32_t loaded, bool ownsData, IStream* stream)
    : loaded_(loaded), data_(data), size_(size), capacity_(0), ownsData_(ownsData), stream_(stream) {}

PatchSource* PatchSource::FromMemory(const void* data, uint32_t size) {
  return new PatchSource(static_cast<const uint8_t*>(data), size, size, false, GetNullStream());
}

PatchSource* PatchSource::FromStream(IStream* stream, uint32_t size) {
  return new PatchSource(nullptr, size, 0, true, stream != nullptr ? stream : GetNullStream());
}

PatchSource::~PatchSource() {
  if (ownsData_) QV_FREE(const_cast<uint8_t*>(data_));
}

bool PatchSource::Reserve(uint64_t needed) {
  if (needed <= capacity_) return true;
  if (!ownsData_) return false;
  uint64_t grown = capacity_ + (capacity_ / 2 > kMinimumGrowth ? capacity_ / 2 : kMinimumGrowth);
  uint64_t capacity = needed > grown ? needed : grown;
  if (capacity > size_) capacity = size_;
  data_ = static_cast<uint8_t*>(QV_REALLOC(const_cast<uint8_t*>(data_), static_cast<size_t>(capacity)));
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

bool PatchSource::Ensure(uint32_t offset, uint32_t count) {
  uint64_t end = static_cast<uint64_t>(offset) + count;
  if (end > size_) return false;
  if (end <= loaded_) return true;
  if (!Reserve(end)) return false;
  // The buffer fills from the start, so the stream is asked for everything up to the end.
  auto* destination = const_cast<uint8_t*>(data_) + loaded_;
  if (!stream_->Read(loaded_, destination, static_cast<uint32_t>(end - loaded_))) return false;
  loaded_ = static_cast<uint32_t>(end);
  return true;
}

bool PatchSource::ReadAt(uint32_t offset, void* destination, uint32_t count) {
  if (!Ensure(offset, count)) return false;
  if (count != 0) std::memcpy(destination, data_ + offset, count);
  return true;
}

const uint8_t* PatchSource::LoadAll() {
  if (!Ensure(0, size_)) return nullptr;
  // A source of zero bytes has no buffer; answer a valid pointer all the same.
  static const uint8_t kEmpty = 0;
  return data_ != nullptr ? data_ : &kEmpty;
}

}  // namespace Quorvane::Patch
