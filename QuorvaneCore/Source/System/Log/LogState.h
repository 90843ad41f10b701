// The log's process-wide state: the open-file table, the string pool and the slot table.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Thread.h"

namespace Quorvane::Log {

inline constexpr int kMaxOpenFiles = 16;

struct FileEntry {
  const char* name;  // pooled; null for a free entry
  const char* path;  // pooled; what the file was opened as
  FILE* file;        // null while closed
  int32_t slot;      // of the last open
  uint32_t openTime;   // millisecond tick of the last open
  uint32_t lastWrite;  // millisecond tick of the last line
  bool startHeaderWritten;  // never cleared, also when the entry is reused for another name
};

struct Slot {
  const char* openMode;
  HeaderFunction startHeader;
  HeaderFunction dateHeader;
  bool disabled;
  bool noTimestamps;
  uint32_t maximumOpenTime;
  uint32_t idleTime;
  char* directory;  // owned
};

enum RunState : int32_t { kNotStarted = 0, kRunning = 1, kShutDown = -1 };

struct LogState {
  std::atomic<int32_t> state{kNotStarted};  // read without the lock by the writer and Shutdown
  int64_t startTime = 0;                    // Quorvane::Time of the first use
  FileEntry files[kMaxOpenFiles] = {};
  char* pool = nullptr;
  uint32_t poolUsed = 0;
  uint32_t poolCapacity = 0;
  Slot* slots = nullptr;
  int32_t slotCount = 0;
  // Guards everything above but state; recursive; the only lock of the log, taken alone.
  Thread::Mutex lock;
  Thread::ThreadRecord* writer = nullptr;
  Thread::Event wake;  // ends the writer's nap at shutdown
  bool writerStarted = false;
  std::atomic<bool> writerEnded{false};
  std::atomic<uint32_t> wakePeriod{100};
  std::atomic<uint32_t> sweepPeriod{5000};
};

namespace Detail {

// Created on first use and never destroyed, so that shutdown at exit always finds it.
LogState& State();

// The functions below run with the lock held.

// Grows the slot table until it holds the slot; false when it cannot.
bool EnsureSlots(LogState& log, int slot);
// The slot's value of a setting, or slot 0's where the slot has none (null or 0).
template <typename T>
T SlotSetting(const LogState& log, int slot, T Slot::*setting) {
  const T value = log.slots[slot].*setting;
  return value ? value : log.slots[0].*setting;
}

// A copy in the pool; null for null.
const char* InternString(LogState& log, const char* text);
// The entry for the name: its own, else a free one, else the least recently written closed
// one, else the least recently written open one (closed first).
int FindFileEntry(LogState& log, const char* name, uint32_t now);
// The open stream for the name, or null when the file cannot be opened.
FILE* OpenLogFile(LogState& log, int slot, const char* name, int* index);
void CloseExpired(LogState& log, bool force);

// The path of a log file from its inputs (MakeLogPath fetches them from the slot table).
void BuildLogPath(const char* slotZeroDirectory, const char* slotDirectory, int64_t startTime, const char* name,
                  char* out, size_t size, bool createFolders);

// Shuts the log down and lets the next use start it afresh, with every entry new.
void ResetForTesting();

// The default headers, in blocks of the core allocator.
char* DefaultStartHeader();
char* DefaultDateHeader();

}  // namespace Detail

}  // namespace Quorvane::Log
