// The stack of file-system layers under the file API. A layer is a table of 29 handlers, one
// per operation; each answers a request itself or passes it to the layer below. A handler that
// needs another operation for its work sends a fresh request to the top of the stack, so every
// layer above sees it.
#pragma once

#include <atomic>
#include <cstdint>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::File {

// Operation codes: 8 + 4 x the handler's position.
enum Operation : uint32_t {
  kOpSetWorkingDirectory = 8,
  kOpClose = 12,
  kOpReserved = 16,  // no layer implements it
  kOpGetWorkingDirectory = 20,
  kOpEnumerateDirectory = 24,
  kOpExists = 28,
  kOpFlush = 32,
  kOpGetFileInfo = 36,
  kOpGetFreeSpace = 40,
  kOpGetPosition = 44,
  kOpGetRootLength = 48,
  kOpIsSeparator = 52,
  kOpIsReadOnly = 56,
  kOpGetAbsolutePath = 60,
  kOpCreateDirectory = 64,
  kOpMove = 68,
  kOpCopy = 72,
  kOpOpen = 76,
  kOpRead = 80,
  kOpReadAt = 84,
  kOpRemoveDirectory = 88,
  kOpSetCacheMode = 92,
  kOpSetEndOfFile = 96,
  kOpSetAttributes = 100,
  kOpSetPosition = 104,
  kOpDelete = 108,
  kOpWrite = 112,
  kOpWriteAt = 116,
  kOpShutdown = 120,
};

inline constexpr int kLayerHandlerCount = 29;

// The handler position of a code, or -1 for a code that names no operation.
constexpr int HandlerIndex(uint32_t code) {
  return code >= kOpSetWorkingDirectory && code <= kOpShutdown && code % 4 == 0
             ? static_cast<int>((code - kOpSetWorkingDirectory) / 4)
             : -1;
}

// SetAttributes mask bits; a layer clears each bit it applied.
inline constexpr uint32_t kSetReadOnly = 0x4;
inline constexpr uint32_t kSetModifyTime = 0x10;

// The per-file state an upper layer attaches to a record begins with this: while ownsSize is
// non-zero the lower layers leave info.size alone.
struct UpperFileState {
  uint32_t ownsSize;
};

// The open-file record. The layer whose Open made it owns it, and its Close frees it.
struct StreamRecord {
  int32_t descriptor;
  uint32_t openFlags;
  // One handle is shared by threads (an archive's container): writers drop the cached
  // information while readers refresh it.
  std::atomic<bool> infoValid;
  Quorvane::Thread::Mutex infoLock;  // guards refreshing info; a leaf lock
  FileInfo info;  // info.name points at name
  UpperFileState* upper;
  char* name;  // the path as opened, stored in the same block right after the record
};

struct FileStackLayer;
struct FileStackRequest;
using LayerHandler = bool (*)(FileStackLayer* self, FileStackRequest* request);

struct FileStackLayer {
  const void* identity;  // the static table this layer was copied from
  FileStackLayer* below;
  LayerHandler handlers[kLayerHandlerCount];
};

// The handlers of a layer table by operation, for building tables with designated initializers;
// a handler left null is filled from the layer below when the table is pushed.
struct LayerHandlers {
  LayerHandler setWorkingDirectory = nullptr;
  LayerHandler close = nullptr;
  LayerHandler reserved = nullptr;
  LayerHandler getWorkingDirectory = nullptr;
  LayerHandler enumerateDirectory = nullptr;
  LayerHandler exists = nullptr;
  LayerHandler flush = nullptr;
  LayerHandler getFileInfo = nullptr;
  LayerHandler getFreeSpace = nullptr;
  LayerHandler getPosition = nullptr;
  LayerHandler getRootLength = nullptr;
  LayerHandler isSeparator = nullptr;
  LayerHandler isReadOnly = nullptr;
  LayerHandler getAbsolutePath = nullptr;
  LayerHandler createDirectory = nullptr;
  LayerHandler move = nullptr;
  LayerHandler copy = nullptr;
  LayerHandler open = nullptr;
  LayerHandler read = nullptr;
  LayerHandler readAt = nullptr;
  LayerHandler removeDirectory = nullptr;
  LayerHandler setCacheMode = nullptr;
  LayerHandler setEndOfFile = nullptr;
  LayerHandler setAttributes = nullptr;
  LayerHandler setPosition = nullptr;
  LayerHandler deleteFile = nullptr;
  LayerHandler write = nullptr;
  LayerHandler writeAt = nullptr;
  LayerHandler shutdown = nullptr;
};

// A table whose every operation goes to the one handler.
constexpr FileStackLayer UniformLayer(const void* identity, LayerHandler handler) {
  FileStackLayer layer{identity, nullptr, {}};
  for (LayerHandler& slot : layer.handlers) slot = handler;
  return layer;
}

constexpr FileStackLayer MakeLayer(const void* identity, const LayerHandlers& h) {
  FileStackLayer layer{identity, nullptr, {}};
  layer.handlers[HandlerIndex(kOpSetWorkingDirectory)] = h.setWorkingDirectory;
  layer.handlers[HandlerIndex(kOpClose)] = h.close;
  layer.handlers[HandlerIndex(kOpReserved)] = h.reserved;
  layer.handlers[HandlerIndex(kOpGetWorkingDirectory)] = h.getWorkingDirectory;
  layer.handlers[HandlerIndex(kOpEnumerateDirectory)] = h.enumerateDirectory;
  layer.handlers[HandlerIndex(kOpExists)] = h.exists;
  layer.handlers[HandlerIndex(kOpFlush)] = h.flush;
  layer.handlers[HandlerIndex(kOpGetFileInfo)] = h.getFileInfo;
  layer.handlers[HandlerIndex(kOpGetFreeSpace)] = h.getFreeSpace;
  layer.handlers[HandlerIndex(kOpGetPosition)] = h.getPosition;
  layer.handlers[HandlerIndex(kOpGetRootLength)] = h.getRootLength;
  layer.handlers[HandlerIndex(kOpIsSeparator)] = h.isSeparator;
  layer.handlers[HandlerIndex(kOpIsReadOnly)] = h.isReadOnly;
  layer.handlers[HandlerIndex(kOpGetAbsolutePath)] = h.getAbsolutePath;
  layer.handlers[HandlerIndex(kOpCreateDirectory)] = h.createDirectory;
  layer.handlers[HandlerIndex(kOpMove)] = h.move;
  layer.handlers[HandlerIndex(kOpCopy)] = h.copy;
  layer.handlers[HandlerIndex(kOpOpen)] = h.open;
  layer.handlers[HandlerIndex(kOpRead)] = h.read;
  layer.handlers[HandlerIndex(kOpReadAt)] = h.readAt;
  layer.handlers[HandlerIndex(kOpRemoveDirectory)] = h.removeDirectory;
  layer.handlers[HandlerIndex(kOpSetCacheMode)] = h.setCacheMode;
  layer.handlers[HandlerIndex(kOpSetEndOfFile)] = h.setEndOfFile;
  layer.handlers[HandlerIndex(kOpSetAttributes)] = h.setAttributes;
  layer.handlers[HandlerIndex(kOpSetPosition)] = h.setPosition;
  layer.handlers[HandlerIndex(kOpDelete)] = h.deleteFile;
  layer.handlers[HandlerIndex(kOpWrite)] = h.write;
  layer.handlers[HandlerIndex(kOpWriteAt)] = h.writeAt;
  layer.handlers[HandlerIndex(kOpShutdown)] = h.shutdown;
  return layer;
}

// One request; it lives on the caller's stack for one call. Fields an operation does not use
// stay zero.
struct FileStackRequest {
  uint32_t code = 0;
  const char* path = nullptr;
  const char* secondPath = nullptr;  // destination of Move and Copy
  StreamRecord* file = nullptr;
  FileInfo* info = nullptr;  // the caller's infoBuffer or null; a layer may point it at its own record
  FileInfo infoBuffer{};
  uint32_t setMask = 0;
  uint32_t queryMask = 0;
  uint32_t openFlags = 0;  // EnumerateDirectory: the no-link-resolution flag; SetCacheMode: OpenNoCache
  void* buffer = nullptr;  // Write and WriteAt only read from it
  uint32_t count = 0;
  int64_t offset = 0;  // also the result of GetPosition, GetFreeSpace and GetRootLength
  int32_t origin = 0;
  char* outBuffer = nullptr;
  int32_t outSize = 0;
  bool recursive = false;
  bool resolve = false;
  void* context = nullptr;
  EnumCallback callback = nullptr;
  bool enumerationReserved = false;
  bool overwrite = false;  // Copy: replace an existing destination
  bool reservedFlag = false;
  uint32_t ioFlags = 0;  // hints of ReadAt and WriteAt, passed down unchanged
  // Delete, RemoveDirectory, Move and CreateDirectory: the folder the paths must stay inside,
  // reached below it without following a link (File.h, DeleteBeneath); null for no such bound.
  const char* root = nullptr;
};

// The shipped tables. FileStack_LazyInit is the stack's first top and builds the real stack.
extern const FileStackLayer FileStack_Default;
extern const FileStackLayer FileStack_Posix;
extern FileStackLayer FileStack_LazyInit;

// Sends a request to the top of the stack; false when the stack was torn down.
bool SendToTop(FileStackRequest* request);
// The layer contract's "pass it down": false at the bottom.
bool PassDown(FileStackLayer* self, FileStackRequest* request);

// The handler of every FileStack_LazyInit position: builds POSIX over default, then serves the
// request from the new top.
bool InitializeStack(FileStackLayer* self, FileStackRequest* request);
// Pushes a copy of the table on top (building the stack first, so the layer survives); a null
// handler of the new top takes the handler of the layer below.
void PushLayer(const FileStackLayer* table);
void RebuildStack();
// Sends Shutdown to the top and frees every layer; every later request fails at once.
void ShutdownStack();
// The current top, for diagnostics; null after ShutdownStack.
const FileStackLayer* TopLayer();

}  // namespace Quorvane::File
