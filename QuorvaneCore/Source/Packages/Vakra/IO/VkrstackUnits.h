// The unit records of the archive I/O stack and what the entry-side units share.
#pragma once

#include <cstdint>

#include "IOUnit.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "UnitArguments.h"
#include "UnitState.h"

namespace Quorvane::Vakra {
struct Archive;
struct FileEntry;
}  // namespace Quorvane::Vakra

namespace System_Vakra {

struct IOStream;
struct EntryServices;

extern const IOUnit kDefaultUnit;
extern const IOUnit kEmptyUnit;
extern const IOUnit kEntryUnit;
extern const IOUnit kMemoryUnit;
extern const IOUnit kFileUnit;
extern const IOUnit kSerializeUnit;
extern const IOUnit kPatchDetectUnit;
extern const IOUnit kPatchFileUnit;
extern const IOUnit kChecksumUnit;
extern const IOUnit kBlockBitmapUnit;
extern const IOUnit kAlignCacheUnit;
extern const IOUnit kMd5BlockUnit;

// Memory unit open: the caller's buffer; without these arguments the unit owns a buffer of its own.
struct MemoryOpenArguments : UnitArguments {
  static constexpr uint32_t kUnitBit = UnitBit::kMemory;
  MemoryBuffer* buffer;
};

// Patch-file unit open after detection: the first stored bytes that detection read.
struct PatchFileOpenArguments : UnitArguments {
  static constexpr uint32_t kUnitBit = UnitBit::kPatchFile;
  const uint8_t* header;
  uint32_t headerSize;
};

// Unless the open says the fields are in place: copies the request's row into the stream, the
// row index, position 0 and the name into the name area.
void FillEntryFields(const IORequest* request);
// The archive reference an open entry stream holds (none when the fields were in place).
void TakeEntryArchiveReference(const IORequest* request);
// When the stream still waits for patch detection: reads its first stored bytes and, when they
// start with a patch header, moves it to the stack with the patch-file unit and opens it there.
// True when there is nothing to detect.
bool RunPatchDetection(IOStream* stream);

// Opens an entry stream on the stack of the word, with the services its units call on above the
// I/O stack (IOStream.h); the entry openers choose the word.
bool OpenEntry(const char* name, Quorvane::Vakra::Archive* archive, const Quorvane::Vakra::FileEntry& row,
               int32_t rowIndex, uint32_t openFlags, uint32_t word, const EntryServices* services, FileHandle** out);

}  // namespace System_Vakra
