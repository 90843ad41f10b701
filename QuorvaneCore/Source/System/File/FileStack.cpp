#include <cstdlib>
#include <cstring>
#include <new>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Using.h"

namespace Quorvane::File {

constinit FileStackLayer FileStack_LazyInit = UniformLayer(&FileStack_LazyInit, InitializeStack);

namespace {

// Requests read the top without a lock; it changes only at the first request, at a push and at
// exit, each under StackMutex().
std::atomic<FileStackLayer*> gTop{&FileStack_LazyInit};

// Guards building, pushing and tearing down the stack. Recursive: a layer's Shutdown handler may
// itself push or send requests. Taken after the inode cache's mutex. Never destroyed: the
// teardown runs from the registry's sweep at exit, in no fixed order with static destructors.
Thread::Mutex& StackMutex() {
  alignas(Thread::Mutex) static unsigned char storage[sizeof(Thread::Mutex)];
  static Thread::Mutex* mutex = new (storage) Thread::Mutex;
  return *mutex;
}

bool CallHandler(FileStackLayer* layer, FileStackRequest* request) {
  const int index = HandlerIndex(request->code);
  if (index < 0) return false;
  LayerHandler handler = layer->handlers[index];
  return handler != nullptr && handler(layer, request);
}

// Layer copies come from the system allocator: they live until exit, and the stack is needed
// while the core allocator's own users shut down.
FileStackLayer* CopyLayer(const FileStackLayer* table) {
  auto* layer = static_cast<FileStackLayer*>(std::malloc(sizeof(FileStackLayer)));
  if (layer == nullptr) Debug::FatalError("Out of memory");
  std::memcpy(layer, table, sizeof(FileStackLayer));
  return layer;
}

void FillNullHandlers(FileStackLayer* layer) {
  if (layer->below == nullptr) return;
  for (int i = 0; i < kLayerHandlerCount; ++i) {
    if (layer->handlers[i] == nullptr) layer->handlers[i] = layer->below->handlers[i];
  }
}

FileStackLayer* Stacked(const FileStackLayer* table, FileStackLayer* below) {
  FileStackLayer* layer = CopyLayer(table);
  layer->below = below;
  FillNullHandlers(layer);
  return layer;
}

// The new layer is complete before it becomes visible as the top.
void PushLocked(const FileStackLayer* table) {
  FileStackLayer* top = gTop.load(std::memory_order_acquire);
  gTop.store(Stacked(table, top == &FileStack_LazyInit ? nullptr : top), std::memory_order_release);
}

// Published whole: requests read the top without the lock, and the bottom layer alone fails
// every request.
void BuildStackLocked() {
  if (gTop.load(std::memory_order_acquire) != &FileStack_LazyInit) return;
  gTop.store(Stacked(&FileStack_Posix, Stacked(&FileStack_Default, nullptr)), std::memory_order_release);
}

}  // namespace

bool SendToTop(FileStackRequest* request) {
  FileStackLayer* top = gTop.load(std::memory_order_acquire);
  return top != nullptr && CallHandler(top, request);
}

bool PassDown(FileStackLayer* self, FileStackRequest* request) {
  return self != nullptr && self->below != nullptr && CallHandler(self->below, request);
}

bool InitializeStack(FileStackLayer*, FileStackRequest* request) {
  {
    Thread::ScopedLock lock(StackMutex());
    BuildStackLocked();
  }
  FileStackLayer* top = gTop.load(std::memory_order_acquire);
  // After a teardown there is no stack to build; the lazy table never serves a request itself.
  if (top == nullptr || top == &FileStack_LazyInit) return false;
  return CallHandler(top, request);
}

void PushLayer(const FileStackLayer* table) {
  if (table == nullptr) return;
  Thread::ScopedLock lock(StackMutex());
  if (gTop.load(std::memory_order_acquire) == nullptr) return;  // torn down
  BuildStackLocked();
  PushLocked(table);
}

void RebuildStack() {
  Thread::ScopedLock lock(StackMutex());
  FileStackLayer* top = gTop.load(std::memory_order_acquire);
  if (top != nullptr && top != &FileStack_LazyInit) FillNullHandlers(top);
}

void ShutdownStack() {
  Thread::ScopedLock lock(StackMutex());
  FileStackLayer* top = gTop.load(std::memory_order_acquire);
  if (top == nullptr) return;
  if (top != &FileStack_LazyInit) {
    FileStackRequest request;
    request.code = kOpShutdown;
    CallHandler(top, &request);
  }
  top = gTop.exchange(nullptr, std::memory_order_acq_rel);
  while (top != nullptr && top != &FileStack_LazyInit) {
    FileStackLayer* below = top->below;
    std::free(top);
    top = below;
  }
}

const FileStackLayer* TopLayer() { return gTop.load(std::memory_order_acquire); }

namespace {

// The "Quorvane::File" module owns the stack and tears it down when its last user is released,
// after every module that needs files. (Here, in the file that every use of the API links.)
Using::ScopedUse firstUse QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_FILE_USES){"Quorvane::File"};
Using::ScopedUse secondUse QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_FILE_USES){"Quorvane::File"};
Using::RegisterModuleNeedingTls fileModule QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_FILE){"Quorvane::File",
                                                                                         &ShutdownStack};

}  // namespace

}  // namespace Quorvane::File
