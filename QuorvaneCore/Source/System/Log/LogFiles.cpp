// The table of 16 log files: choosing an entry, opening with headers, closing expired files, and
// the pool that holds the entries' names and paths.
#include <unistd.h>

#include <cstring>

#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Time.h"
#include "Log/LogState.h"

namespace Quorvane::Log::Detail {

namespace {

constexpr uint32_t kInitialPoolSize = 4096;
constexpr size_t kMaxPath = 1024;

size_t LengthWithNul(const char* text) { return text ? std::strlen(text) + 1 : 0; }

// Moves the entries' strings into a new pool that also has room for needed more bytes.
void CompactPool(LogState& log, size_t needed) {
  // Strings that no entry points to any more are neither counted nor copied, which reclaims what
  // reopened and reused entries left behind. The capacity doubles just when the live bytes do not
  // fit: with 4096 bytes and 5000 live, the new pool has 8192.
  size_t live = needed;
  for (const FileEntry& entry : log.files) live += LengthWithNul(entry.name) + LengthWithNul(entry.path);
  size_t capacity = log.poolCapacity ? log.poolCapacity : kInitialPoolSize;
  while (capacity < live) capacity *= 2;
  auto* pool = static_cast<char*>(QV_ALLOC(capacity));
  uint32_t used = 0;
  auto move = [&](const char*& text) {
    if (text == nullptr) return;
    const size_t length = std::strlen(text) + 1;
    std::memcpy(pool + used, text, length);
    text = pool + used;
    used += static_cast<uint32_t>(length);
  };
  for (FileEntry& entry : log.files) {
    move(entry.name);
    move(entry.path);
  }
  QV_FREE(log.pool);
  log.pool = pool;
  log.poolUsed = used;
  log.poolCapacity = static_cast<uint32_t>(capacity);
}

void CloseEntry(FileEntry& entry) {
  if (entry.file == nullptr) return;
  std::fclose(entry.file);
  entry.file = nullptr;
}

// The caller's mode with close-on-exec added, so that launched programs do not inherit logs.
void ModeWithCloseOnExec(const char* mode, char* out, size_t size) {
  // Copying with one byte less leaves room for the added "e".
  String::Copy(out, mode, size - 1);
  if (std::strchr(out, 'e') == nullptr) String::Append(out, "e", size);
}

void WriteHeader(FILE* file, HeaderFunction function) {
  if (function == nullptr) return;
  char* text = function();
  if (text == nullptr) return;
  std::fputs(text, file);
  // The header function hands over ownership of its text, so that text must come from the Memory
  // allocator.
  Memory::Free(text);
}

}  // namespace

// The result points into the pool and holds until a later call compacts it; only pointers stored
// in log.files are corrected then.
const char* InternString(LogState& log, const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text) + 1;
  if (log.pool == nullptr || log.poolUsed + length > log.poolCapacity) CompactPool(log, length);
  char* copy = log.pool + log.poolUsed;
  std::memcpy(copy, text, length);
  log.poolUsed += static_cast<uint32_t>(length);
  return copy;
}

int FindFileEntry(LogState& log, const char* name, uint32_t now) {
  int freeEntry = -1;
  int oldestClosed = -1;
  int oldestOpen = -1;
  uint32_t closedAge = 0;
  uint32_t openAge = 0;
  for (int i = 0; i < kMaxOpenFiles; ++i) {
    const FileEntry& entry = log.files[i];
    if (entry.name == nullptr) {
      if (freeEntry < 0) freeEntry = i;
      continue;
    }
    if (std::strcmp(entry.name, name) == 0) return i;
    // Unsigned subtraction keeps the age right when the millisecond counter wraps: a last write at
    // 0xFFFFFFF0 and now at 0x10 give 32.
    const uint32_t age = now - entry.lastWrite;
    if (entry.file == nullptr) {
      if (oldestClosed < 0 || age > closedAge) {
        oldestClosed = i;
        closedAge = age;
      }
    } else if (oldestOpen < 0 || age > openAge) {
      oldestOpen = i;
      openAge = age;
    }
  }
  if (freeEntry >= 0) return freeEntry;
  if (oldestClosed >= 0) return oldestClosed;
  // Getting here means that every entry is named and open, so oldestOpen holds a valid index.
  CloseEntry(log.files[oldestOpen]);
  return oldestOpen;
}

FILE* OpenLogFile(LogState& log, int slot, const char* name, int* index) {
  const uint32_t now = Time::GetMonotonicMilliseconds();
  const int chosen = FindFileEntry(log, name, now);
  FileEntry& entry = log.files[chosen];
  *index = chosen;
  if (entry.file != nullptr) return entry.file;

  char path[kMaxPath];
  const char* slotZero = log.slots[0].directory;
  const char* own = slot > 0 ? log.slots[slot].directory : nullptr;
  BuildLogPath(slotZero, own ? own : slotZero, log.startTime, name, path, sizeof path, true);
  // Stored in the entry at once, because interning the path may compact the pool, which moves the
  // name and corrects this pointer.
  entry.name = InternString(log, name);
  entry.path = InternString(log, path);
  entry.openTime = now;
  entry.lastWrite = now;
  entry.slot = slot;

  const char* mode = SlotSetting(log, slot, &Slot::openMode);
  if (mode == nullptr) mode = "a";
  // Tested before fopen, which may create the file. A mode such as "w" empties the file, so it
  // counts as new even if the path exists.
  const bool isNew = mode[0] != 'a' || access(path, F_OK) != 0;
  char openMode[16];
  ModeWithCloseOnExec(mode, openMode, sizeof openMode);
  entry.file = std::fopen(path, openMode);
  // On failure the entry keeps its name without a file, so the next line written under that name
  // tries to open it again.
  if (entry.file == nullptr) return nullptr;

  if (!entry.startHeaderWritten) {
    WriteHeader(entry.file, SlotSetting(log, slot, &Slot::startHeader));
    entry.startHeaderWritten = true;
  } else if (isNew) {
    WriteHeader(entry.file, SlotSetting(log, slot, &Slot::dateHeader));
  }
  return entry.file;
}

// Passing either limit is enough, and reaching it is not. With slot 0's defaults of 30000 and
// 15000, a file opened at 0 and last written at 20000 stays open at 30000 and closes at 30001. The
// closed entry keeps its name, so a later write can find and reopen it.
void CloseExpired(LogState& log, bool force) {
  const uint32_t now = Time::GetMonotonicMilliseconds();
  for (FileEntry& entry : log.files) {
    if (entry.file == nullptr) continue;
    // Forcing closes every file, whatever its slot's limits are.
    if (force || SlotSetting(log, entry.slot, &Slot::maximumOpenTime) < now - entry.openTime ||
        SlotSetting(log, entry.slot, &Slot::idleTime) < now - entry.lastWrite) {
      CloseEntry(entry);
    }
  }
}

}  // namespace Quorvane::Log::Detail
