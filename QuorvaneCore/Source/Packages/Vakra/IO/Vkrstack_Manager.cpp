// Building unit stacks and keeping one per stack word for the whole process.
#include <atomic>

#include "VkrstackUnits.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Using.h"
#include "IOStackManager.h"
#include "IOStream.h"
#include "NewZerofill.h"

namespace System_Vakra {

struct StackNode {
  uint32_t word = 0;
  IOUnit top{};  // the stack's identity: streams point here
  std::atomic<StackNode*> next{nullptr};
};

namespace {

struct UnitChoice {
  uint32_t bit;
  const IOUnit* unit;
};

// Exactly one of these is pushed first: the first whose bit the word has.
const UnitChoice kBottomUnits[] = {
    {UnitBit::kEntry, &kEntryUnit},
    {UnitBit::kMemory, &kMemoryUnit},
    {UnitBit::kFile, &kFileUnit},
};

// Then these, bottom first, for each bit the word has. The full order is: patch-file (0x400),
// checksum (0x8), empty (0x40), block-bitmap then align-and-cache (both for 0x100),
// patch-detection (0x200), MD5-block (0x4000), serialise (0x10). Bits 0x20 and 0x80 push nothing.
const UnitChoice kUpperUnits[] = {
    {UnitBit::kPatchFile, &kPatchFileUnit},
    {UnitBit::kChecksum, &kChecksumUnit},
    {UnitBit::kEmpty, &kEmptyUnit},
    {UnitBit::kBlockBitmap, &kBlockBitmapUnit},
    {UnitBit::kBlockBitmap, &kAlignCacheUnit},
    {UnitBit::kPatchDetect, &kPatchDetectUnit},
    {UnitBit::kMd5Block, &kMd5BlockUnit},
    {UnitBit::kSerialize, &kSerializeUnit},
};

IOUnit* NewRecord() {
  return static_cast<IOUnit*>(Quorvane::Memory::Allocate(sizeof(IOUnit), Quorvane::Memory::kZeroFill,
                                                         Quorvane::Memory::kCoreTagFile,
                                                         Quorvane::Memory::kIOStackTagLine, ""));
}

IOStackManager* gManager = nullptr;

void ShutdownStackManager() {
  Quorvane::Vakra::DeleteZerofill(gManager);
  gManager = nullptr;
}

}  // namespace

const IOUnit& DefaultUnit() { return kDefaultUnit; }

void PushUnit(IOUnit* top, const IOUnit& unit) {
  IOUnit* copy = NewRecord();
  *copy = *top;
  *top = unit;
  top->unitBits = unit.unitBits | copy->unitBits;
  top->below = copy;
  RebuildUnitStack(top);
}

void RebuildUnitStack(IOUnit* top) {
  for (size_t slot = 0; slot < kOperationCount; ++slot) {
    if (top->handlers[slot] != nullptr) continue;
    IOUnit* record = top;
    for (; record->below != nullptr; record = record->below) record->handlers[slot] = record->below->handlers[slot];
    record->handlers[slot] = nullptr;
  }
}

void BuildUnitStack(IOUnit* top, uint32_t word) {
  for (const UnitChoice& choice : kBottomUnits) {
    if ((word & choice.bit) != 0) {
      PushUnit(top, *choice.unit);
      break;
    }
  }
  for (const UnitChoice& choice : kUpperUnits) {
    if ((word & choice.bit) != 0) PushUnit(top, *choice.unit);
  }
}

void FreeUnitRecords(IOUnit* top) {
  IOUnit* record = top->below;
  while (record != nullptr) {
    IOUnit* below = record->below;
    Quorvane::Memory::Free(record);
    record = below;
  }
  top->below = nullptr;
}

IOStackManager::IOStackManager() { Quorvane::Using::Acquire("Quorvane::Memory"); }

IOStackManager::~IOStackManager() {
  StackNode* node = head_.load(std::memory_order_acquire);
  while (node != nullptr) {
    StackNode* next = node->next.load(std::memory_order_relaxed);
    FreeUnitRecords(&node->top);
    Quorvane::Vakra::DeleteZerofill(node);
    node = next;
  }
  Quorvane::Using::Release("Quorvane::Memory");
}

const IOUnit* IOStackManager::FindStack(uint32_t word) {
  for (;;) {
    for (StackNode* node = head_.load(std::memory_order_acquire); node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
      if (node->word == word) return &node->top;
    }
    CreateStack(word);
  }
}

void IOStackManager::CreateStack(uint32_t word) {
  StackNode* node = Quorvane::Vakra::NewZerofill<StackNode>();
  node->word = word;
  node->top = kDefaultUnit;
  BuildUnitStack(&node->top, word);

  Quorvane::Thread::ScopedLock lock(mutex_);
  std::atomic<StackNode*>* link = &head_;
  for (StackNode* existing = link->load(std::memory_order_acquire); existing != nullptr;
       existing = link->load(std::memory_order_acquire)) {
    if (existing->word == word) {
      FreeUnitRecords(&node->top);
      Quorvane::Vakra::DeleteZerofill(node);
      return;
    }
    link = &existing->next;
  }
  link->store(node, std::memory_order_release);
}

const IOUnit* GetUnitStack(uint32_t word) {
  static Quorvane::Thread::OnceFlag once;
  Quorvane::Thread::CallOnce(
      &once,
      [](void*) {
        // Registered here, so its at-exit release runs before the static ones; the stacks stay
        // until the last use of the module goes.
        static Quorvane::Using::ModuleRegistration registration("System_Vakra::IOStackManager", &ShutdownStackManager);
        gManager = Quorvane::Vakra::NewZerofill<IOStackManager>();
      },
      nullptr);
  return gManager->FindStack(word);
}

void SetStreamStack(IOStream* stream, uint32_t word) {
  stream->stack = GetUnitStack(word);
  stream->stackWord = word;
}

}  // namespace System_Vakra
