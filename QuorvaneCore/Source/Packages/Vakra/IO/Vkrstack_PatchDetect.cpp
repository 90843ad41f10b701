// The patch-detection unit: an entry whose flags may mark a patch is not opened below until
// its first bytes show whether they start with a patch header; then the stream moves to the
// stack with the patch-file unit.
#include "VkrstackUnits.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Archive.h"
#include "IOStackManager.h"
#include "IOStream.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"

namespace System_Vakra {

namespace {

constexpr uint32_t kPatchHeaderProbe = 256;
constexpr uint32_t kPatchHeaderFlags = 0x80000000;

}  // namespace

bool RunPatchDetection(IOStream* stream) {
  if (stream->stack == nullptr || (stream->stack->unitBits & UnitBit::kPatchDetect) == 0) return true;
  Quorvane::Vakra::Archive* archive = stream->archive;
  if (archive == nullptr || stream->entry.dataPosition < 0) return false;
  uint8_t header[kPatchHeaderProbe];
  uint32_t count = 0;
  const uint32_t probe = stream->entry.storedSize < kPatchHeaderProbe
                             ? static_cast<uint32_t>(stream->entry.storedSize)
                             : kPatchHeaderProbe;
  if (!IOStream::ReadAt(&archive->container, header, static_cast<uint64_t>(stream->entry.dataPosition), probe,
                        &count)) {
    return false;
  }
  if (count <= 7 || header[2] != 0 || Quorvane::Bytes::LoadLE32(header + 4) != kPatchHeaderFlags) return false;

  SetStreamStack(stream, (stream->stackWord & ~UnitBit::kPatchDetect) | UnitBit::kPatchFile);
  IORequest open;
  open.operation = IOOperation::Open;
  open.stream = stream;
  open.openFlags = OpenFlag::kEntryFilled;
  PatchFileOpenArguments arguments{};
  arguments.header = header;
  arguments.headerSize = count;
  AddUnitArguments(&open, &arguments);
  return Dispatch(stream->stack, &open);
}

namespace {

bool DetectOpen(const IOUnit*, IORequest* request) {
  FillEntryFields(request);
  TakeEntryArchiveReference(request);
  const Quorvane::Vakra::Archive* archive = request->stream->archive;
  const bool now = (request->openFlags & OpenFlag::kDetectPatchNow) != 0 ||
                   (archive != nullptr && (archive->openFlags & OpenFlag::kDetectPatchNow) != 0);
  if (!now || RunPatchDetection(request->stream)) return true;
  // A failed open leaves nothing behind: the stream is freed without a Close.
  Quorvane::Vakra::ReleaseStreamArchive(request->stream);
  return false;
}

bool DetectReadAt(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  if (!RunPatchDetection(stream)) return false;
  return Dispatch(stream->stack, request);
}

bool DetectGetSize(const IOUnit*, IORequest* request) {
  request->size = request->stream->entry.fileSize;
  return true;
}

}  // namespace

const IOUnit kPatchDetectUnit =
    MakeUnit(UnitBit::kPatchDetect, {.open = DetectOpen, .readAt = DetectReadAt, .getSize = DetectGetSize});

}  // namespace System_Vakra
