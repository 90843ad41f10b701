// Nested progress ranges that make one fraction of the whole installation for the progress bar.
// A caller pushes a sub-range of the current range (offset and size as fractions of it), reports
// positions inside it and pops it. Reports go to the user interface only when the bar moved by at
// least 0.001, and a position below the last reported one is never shown.
//
// The install thread and the repack pipeline's write job use the one stack at the same time. A
// mutex keeps it whole, and every range remembers the thread that pushed it: a thread's positions,
// pushes and pops act on its own topmost range (a thread that has none works on the stack's top),
// so the two threads never pop or move each other's ranges.
#pragma once

#include <cstdint>
#include <thread>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

class ProgressStack {
 public:
  struct Range {
    float base;
    float scale;
    bool timed;
    std::thread::id owner;  // the pushing thread; none for the root
  };

  ProgressStack();
  ProgressStack(const ProgressStack&) = delete;
  ProgressStack& operator=(const ProgressStack&) = delete;

  // Only the root range (base 0, scale 1) stays; nothing is reported.
  void Reset();
  void Push(float offset, float size);
  // Pops the calling thread's topmost range; the root is never popped.
  void Pop();
  void SetPosition(float position);
  void SetCursor(float cursor);
  float GetCursor() const;
  void StartTiming();

  // For tests and diagnostics.
  int32_t Depth() const;
  float LastReported() const;
  bool IsTiming() const;

 private:
  // The index of the range the calling thread acts on. Call with the mutex held.
  size_t CurrentIndex() const;
  void ReportLocked(float position);

  // Guards every member. Lock order: before the user interface's recorder.
  mutable Quorvane::Thread::Mutex mutex_;
  Quorvane::STL::Vector<Range> ranges_;
  float lastReported_ = 0;
  bool timing_ = false;
  uint32_t timingStart_ = 0;
  float timedBase_ = 0;
  float timedScale_ = 0;
  float cursor_ = 0;
};

// The one process-wide stack.
ProgressStack& GetProgressStack();
