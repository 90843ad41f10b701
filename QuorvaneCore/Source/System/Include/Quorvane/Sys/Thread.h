// Named threads: every thread of the system starts here, with a name, a stack size and a record in
// the thread registry. Records are reference-counted: one reference for the thread, one for its creator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Thread {

struct ThreadRecord;

using ThreadFunction = int32_t (*)(void* argument);

// Flags bit 0 asks for a suspended start. Nothing can resume such a thread, so it is refused.
inline constexpr uint32_t kCreateSuspended = 1;

// Thread states.
inline constexpr int32_t kThreadNotStarted = 0;
inline constexpr int32_t kThreadRunning = 1;
inline constexpr int32_t kThreadFinished = -1;

// True and the new record (holding the creator's reference) in *record; false and null when the
// platform refuses the thread. A stack size of 0 or less takes the platform default.
bool CreateThread(ThreadFunction entry, void* argument, ThreadRecord** record, const char* name, uint32_t flags,
                  int64_t stackSize);
// Drops one reference; the record goes when the thread has finished and both references are gone.
bool ReleaseThread(ThreadRecord* record);
// Blocks until the thread (or the pool function the record stands for) has finished.
bool JoinThread(ThreadRecord* record);

// The calling thread's own record; null for a thread not created here.
ThreadRecord* GetCurrentThreadRecord();
// As above, except that inside a function run on a thread pool it is that function's record.
ThreadRecord* GetCurrentThread();

// The full name (the platform sees only its first 15 bytes); never null.
const char* GetThreadName(const ThreadRecord* record);
int32_t GetThreadState(const ThreadRecord* record);
// The entry function's result once the state is finished.
int32_t GetThreadResult(const ThreadRecord* record);

// Sleeps that long; 0 gives up the processor once. Always true.
bool Sleep(uint32_t milliseconds);

}  // namespace Quorvane::Thread
