// The compression dispatcher: method lists on the way in, the type byte on the way out.
#include "ZComp.h"

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Memory.h"
#include "CompressionArena.h"
#include "ZCompCodecs.h"

namespace System_ZComp {

namespace {

using Quorvane::Debug::kFacilityArchive;

struct MethodCodecs {
  uint8_t type;
  Codecs::CompressFunction compress;      // null: the method never wins (implode)
  Codecs::DecompressFunction decompress;  // the last step when there are two
  Codecs::DecompressFunction firstStep;   // null for one-step types
};

constexpr MethodCodecs kMethods[] = {
    {kTypeZlib, Codecs::ZlibCompress, Codecs::ZlibDecompress, nullptr},
    {kTypeImplode, nullptr, Codecs::ExplodeDecompress, nullptr},
    {kTypeBzip2, Codecs::Bzip2Compress, Codecs::Bzip2Decompress, nullptr},
    {kTypeLzma, Codecs::LzmaCompress, Codecs::LzmaDecompress, nullptr},
    {kTypeSparse, Codecs::SparseCompress, Codecs::SparseDecompress, nullptr},
    // Two-step types: sparse coding first, then zlib or bzip2 over its result; decoding reverses it.
    {kTypeSparseZlib, Codecs::ZlibCompress, Codecs::SparseDecompress, Codecs::ZlibDecompress},
    {kTypeSparseBzip2, Codecs::Bzip2Compress, Codecs::SparseDecompress, Codecs::Bzip2Decompress},
};

const MethodCodecs* FindMethod(uint8_t type) {
  for (const MethodCodecs& method : kMethods) {
    if (method.type == type) return &method;
  }
  return nullptr;
}

bool IsTwoStep(uint8_t type) { return type == kTypeSparseZlib || type == kTypeSparseBzip2; }

bool Overlap(const void* a, size_t aLength, const void* b, size_t bLength) {
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
  return aLength != 0 && bLength != 0 && pa < pb + bLength && pb < pa + aLength;
}

// Whether a codec's result counts: it exists and is at least two bytes shorter than its input,
// which leaves room for the type byte and still saves one.
bool Saves(size_t produced, size_t inputLength) { return inputLength >= 2 && produced <= inputLength - 2; }

// The calling thread's scratch for one call; an oversized one goes back when the call ends.
class ScratchLease {
 public:
  ScratchLease() = default;
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  ~ScratchLease() {
    if (arena_ != nullptr) arena_->TrimScratch();
  }

  uint8_t* Get(size_t size) {
    arena_ = &CompressionArena::ForThisThread();
    return arena_->Scratch(size);
  }

 private:
  CompressionArena* arena_ = nullptr;
};

}  // namespace

bool Compress(void* destination, size_t* destinationLength, uint8_t* checksumFlag, const void* source,
              size_t sourceLength, size_t methodCount, const Method* methods) {
  uint8_t unusedFlag = 0;
  if (checksumFlag == nullptr) checksumFlag = &unusedFlag;
  *checksumFlag = 0;
  if (destination == nullptr || destinationLength == nullptr || (source == nullptr && sourceLength != 0) ||
      (methods == nullptr && methodCount != 0)) {
    return false;
  }
  const size_t capacity = *destinationLength;
  auto* out = static_cast<uint8_t*>(destination);
  const auto* in = static_cast<const uint8_t*>(source);

  bool twoStep = false;
  for (size_t i = 0; i < methodCount; ++i) {
    if (FindMethod(methods[i].type) == nullptr) {
      Quorvane::Debug::PushError(methods[i].type, "System_ZComp::Compress - Unrecognized Compression Type",
                                 kFacilityArchive);
      return false;
    }
    twoStep = twoStep || IsTwoStep(methods[i].type);
  }

  // Results must fit the destination; none can be shorter than 3 bytes, so tiny sources stay raw.
  const size_t limit = capacity < sourceLength ? capacity : sourceLength;
  const bool overlap = Overlap(in, sourceLength, out, capacity);
  const bool tryMethods = methodCount > 0 && limit >= 3;

  // Scratch: one region of sourceLength bytes per need. Output alternates between the destination
  // (unless it overlaps the source) and the output regions, so the best result is never overwritten.
  ScratchLease scratchLease;
  uint8_t* outputRegions[2] = {};
  size_t outputRegionCount = 0;
  uint8_t* sparseRegion = nullptr;
  if (tryMethods) {
    if (!overlap) outputRegions[outputRegionCount++] = out;
    const size_t scratchOutputs = (methodCount > 1 ? 1 : 0) + (overlap ? 1 : 0);
    const size_t regions = scratchOutputs + (twoStep ? 1 : 0);
    if (regions > 0) {
      size_t scratchSize = 0;
      if (__builtin_mul_overflow(regions, sourceLength, &scratchSize)) return false;
      uint8_t* scratch = scratchLease.Get(scratchSize);
      for (size_t i = 0; i < scratchOutputs; ++i) outputRegions[outputRegionCount++] = scratch + i * sourceLength;
      if (twoStep) sparseRegion = scratch + scratchOutputs * sourceLength;
    }
  }
  const uint8_t* best = in;
  size_t bestLength = sourceLength;
  uint8_t winner = 0;

  for (size_t i = 0; tryMethods && i < methodCount; ++i) {
    const MethodCodecs& codec = *FindMethod(methods[i].type);
    if (codec.compress == nullptr) continue;
    uint8_t* region = outputRegions[0] == best ? outputRegions[1] : outputRegions[0];

    const uint8_t* stepInput = in;
    size_t stepLength = sourceLength;
    if (IsTwoStep(codec.type)) {
      size_t sparseLength = sourceLength - 1;
      if (!Codecs::SparseCompress(sparseRegion, &sparseLength, in, sourceLength, 0) ||
          !Saves(sparseLength, sourceLength)) {
        continue;
      }
      stepInput = sparseRegion;
      stepLength = sparseLength;
    }
    size_t produced = (stepLength < limit ? stepLength : limit) - 1;
    if (!codec.compress(region + 1, &produced, stepInput, stepLength, methods[i].level) ||
        !Saves(produced, stepLength) || produced >= bestLength) {
      continue;
    }
    region[0] = codec.type;
    best = region;
    bestLength = produced + 1;
    winner = codec.type;
  }

  if (bestLength > capacity) {
    Quorvane::Debug::PushError(0, "System_ZComp::Compress - Destination too small", kFacilityArchive);
    return false;
  }
  if (best != out) Quorvane::Memory::Copy(out, best, bestLength);
  *destinationLength = bestLength;
  // Raw LZMA checks nothing: a damaged block may decode to other bytes of the right length.
  *checksumFlag = (winner == kTypeZlib || winner == kTypeBzip2) ? 0 : 1;
  return true;
}

namespace {

// Decodes the bytes after the type byte with one codec into a buffer of rawLength bytes.
bool DecodeStep(Codecs::DecompressFunction decode, uint8_t* output, size_t rawLength, const uint8_t* input,
                size_t inputLength, size_t* produced) {
  *produced = rawLength;
  return decode(output, produced, input, inputLength);
}

}  // namespace

bool Decompress(void* destination, size_t* length, const void* stored, size_t storedLength) {
  if (destination == nullptr || length == nullptr || stored == nullptr) return false;
  const size_t rawLength = *length;
  if (storedLength == 0 || storedLength > rawLength) return false;
  auto* out = static_cast<uint8_t*>(destination);
  const auto* in = static_cast<const uint8_t*>(stored);
  if (storedLength == rawLength) {
    if (out != in) Quorvane::Memory::Copy(out, in, rawLength);
    return true;
  }

  const MethodCodecs* codec = FindMethod(in[0]);
  if (codec == nullptr) {
    Quorvane::Debug::PushError(in[0], "System_ZComp::Decompress - Unrecognized Compression Type", kFacilityArchive);
    return false;
  }
  const uint8_t* data = in + 1;
  const size_t dataLength = storedLength - 1;
  const bool overlap = Overlap(out, rawLength, in, storedLength);

  ScratchLease scratchLease;
  uint8_t* scratch = codec->firstStep != nullptr || overlap ? scratchLease.Get(rawLength) : nullptr;

  size_t produced = 0;
  if (codec->firstStep != nullptr) {
    // First step into the scratch, which never overlaps the caller's buffers; the last step's
    // input is then the scratch, so it may write straight to the destination.
    if (!DecodeStep(codec->firstStep, scratch, rawLength, data, dataLength, &produced)) return false;
    return DecodeStep(codec->decompress, out, rawLength, scratch, produced, length);
  }
  if (overlap) {
    if (!DecodeStep(codec->decompress, scratch, rawLength, data, dataLength, &produced)) return false;
    Quorvane::Memory::Copy(out, scratch, produced);
    *length = produced;
    return true;
  }
  return DecodeStep(codec->decompress, out, rawLength, data, dataLength, length);
}

bool DecompressImploded(void* destination, size_t* length, const void* stored, size_t storedLength) {
  if (destination == nullptr || length == nullptr || (stored == nullptr && storedLength != 0)) return false;
  const size_t rawLength = *length;
  auto* out = static_cast<uint8_t*>(destination);
  const auto* in = static_cast<const uint8_t*>(stored);
  if (storedLength == rawLength) {
    if (out != in) Quorvane::Memory::Copy(out, in, rawLength);
    return true;
  }
  if (!Overlap(out, rawLength, in, storedLength)) {
    return DecodeStep(Codecs::ExplodeDecompress, out, rawLength, in, storedLength, length);
  }
  ScratchLease scratchLease;
  uint8_t* scratch = scratchLease.Get(rawLength);
  size_t produced = 0;
  if (!DecodeStep(Codecs::ExplodeDecompress, scratch, rawLength, in, storedLength, &produced)) return false;
  Quorvane::Memory::Copy(out, scratch, produced);
  *length = produced;
  return true;
}

}  // namespace System_ZComp
