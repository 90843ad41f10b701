// The slot table: settings per slot, with slot 0 as everyone's default.
#include <cstring>
#include <limits>

#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/System.h"
#include "Log/LogState.h"

namespace Quorvane::Log {

namespace Detail {

namespace {

constexpr int kMinimumSlots = 4;

// An owned copy with '\' turned into '/'.
char* CopyDirectory(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(QV_ALLOC(length + 1));
  std::memcpy(copy, text, length + 1);
  for (char* c = copy; *c != '\0'; ++c) {
    if (*c == '\\') *c = '/';
  }
  return copy;
}

// The folder beside the application bundle, with '/' separators and a trailing '/'.
char* ApplicationDirectoryCopy() {
  char folder[1024];
  return System::GetApplicationDirectory(folder, sizeof folder) ? CopyDirectory(folder) : nullptr;
}

void FillDefaults(Slot* slots) {
  Slot& zero = slots[0];
  zero.openMode = "a";
  zero.startHeader = &DefaultStartHeader;
  zero.dateHeader = &DefaultDateHeader;
  zero.maximumOpenTime = 30000;
  zero.idleTime = 15000;
  zero.directory = ApplicationDirectoryCopy();
  // Slots 1 and 2 close their files at the next sweep; slot 3 starts switched off. None of them
  // has a folder of its own.
  for (int i = 1; i <= 3; ++i) {
    slots[i] = zero;
    slots[i].directory = nullptr;
  }
  slots[1].maximumOpenTime = 1;
  slots[2].maximumOpenTime = 1;
  slots[3].disabled = true;
}

}  // namespace

bool EnsureSlots(LogState& log, int slot) {
  if (slot < 0) return false;
  if (log.slotCount > slot) return true;
  if (slot >= std::numeric_limits<int32_t>::max() - 1) return false;
  const int32_t count = (slot > kMinimumSlots ? slot : kMinimumSlots) + 1;
  size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<size_t>(count), sizeof(Slot), &bytes)) return false;
  // A slot number out of all reason leaves the log silent rather than ending the process.
  auto* grown = static_cast<Slot*>(Memory::AllocateUnchecked(bytes));
  if (grown == nullptr) return false;
  std::memset(static_cast<void*>(grown), 0, bytes);
  if (log.slotCount > 0) {
    std::memcpy(static_cast<void*>(grown), log.slots, static_cast<size_t>(log.slotCount) * sizeof(Slot));
  } else {
    FillDefaults(grown);
  }
  Memory::Free(log.slots);
  log.slots = grown;
  log.slotCount = count;
  return true;
}

}  // namespace Detail

void SetSlotOption(int slot, int option, intptr_t value) {
  if (!Lock(slot)) return;
  Slot& target = Detail::State().slots[slot];
  switch (option) {
    case kOptionOpenMode:
      target.openMode = reinterpret_cast<const char*>(value);
      break;
    case kOptionStartHeader:
      target.startHeader = reinterpret_cast<HeaderFunction>(value);
      break;
    case kOptionDateHeader:
      target.dateHeader = reinterpret_cast<HeaderFunction>(value);
      break;
    case kOptionDisabled:
      target.disabled = value != 0;
      break;
    case kOptionNoTimestamps:
      target.noTimestamps = value != 0;
      break;
    case kOptionMaximumOpenTime:
      target.maximumOpenTime = static_cast<uint32_t>(value);
      break;
    case kOptionIdleTime:
      target.idleTime = static_cast<uint32_t>(value);
      break;
    case kOptionDirectory: {
      char* copy = Detail::CopyDirectory(reinterpret_cast<const char*>(value));
      Memory::Free(target.directory);
      target.directory = copy;
      break;
    }
    default:
      break;
  }
  Unlock();
}

}  // namespace Quorvane::Log
