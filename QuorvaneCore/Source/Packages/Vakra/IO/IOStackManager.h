// Unit stacks, built once per stack word and shared by every stream with that word.
#pragma once

#include <atomic>
#include <cstdint>

#include "IOUnit.h"
#include "Quorvane/Sys/Mutex.h"

namespace System_Vakra {

struct IOStream;
struct StackNode;

class IOStackManager {
 public:
  IOStackManager();  // holds a use of "Quorvane::Memory"
  ~IOStackManager();
  IOStackManager(const IOStackManager&) = delete;
  IOStackManager& operator=(const IOStackManager&) = delete;

  // The top record of the stack for the word, built the first time it is asked for.
  const IOUnit* FindStack(uint32_t word);
  // Builds the stack and links it unless another thread linked one for the word meanwhile.
  void CreateStack(uint32_t word);

 private:
  // Readers walk the list without the mutex: a node is complete before it is linked, and a
  // linked node never changes.
  std::atomic<StackNode*> head_{nullptr};
  // Guards appending to the list. Lock order: a leaf.
  Quorvane::Thread::Mutex mutex_;
};

// The process-wide manager's stack for the word.
const IOUnit* GetUnitStack(uint32_t word);
// Points the stream at the stack of the word.
void SetStreamStack(IOStream* stream, uint32_t word);

// The bottom of every stack: answers every request with false.
const IOUnit& DefaultUnit();
// Pushes the units a word names, bottom first: one of entry, memory, file (in that order of
// preference), then the others in their fixed order.
void BuildUnitStack(IOUnit* top, uint32_t word);
// Pushes a unit: the old top moves into a new record below, the unit's record takes the top's
// place (the top keeps its address), then each operation's column is compacted.
void PushUnit(IOUnit* top, const IOUnit& unit);
void RebuildUnitStack(IOUnit* top);
// Frees the records below a stack's top.
void FreeUnitRecords(IOUnit* top);

}  // namespace System_Vakra
