/*
 * Maps positions within nested steps onto one overall bar from 0 to 1. Push narrows the calling
 * thread's current range, SetPosition scales a position into that range and reports it to the
 * installer UI, and Pop drops the range again. Entries remember the thread that pushed them, and
 * one mutex guards the state they share.
 */
#include "ScriptModel/ProgressStack.h"

#include "Quorvane/Sys/Time.h"
#include "ScriptModel/InstallerUI.h"

using Quorvane::Thread::ScopedLock;

namespace {

constexpr float kReportStep = 0.001f;

}  // namespace

ProgressStack::ProgressStack() { Reset(); }

void ProgressStack::Reset() {
  ScopedLock lock(mutex_);
  ranges_.clear();
  ranges_.push_back(Range{0.0f, 1.0f, false, std::thread::id()});
  lastReported_ = 0;
  timing_ = false;
  cursor_ = 0;
}

size_t ProgressStack::CurrentIndex() const {
  const std::thread::id self = std::this_thread::get_id();
  // Newest first, so a thread gets its innermost range. Index 0, the root, is left out of the
  // search; a thread that owns no entry works in the newest one.
  for (size_t i = ranges_.size(); i-- > 1;)
    if (ranges_[i].owner == self) return i;
  return ranges_.size() - 1;
}

void ProgressStack::Push(float offset, float size) {
  ScopedLock lock(mutex_);
  // A copy, not a reference: the push_back below may reallocate the vector.
  const Range parent = ranges_[CurrentIndex()];
  // With a parent of base 0.5 and scale 0.5, Push(0.5, 0.5) gives base 0.75 and scale 0.25.
  ranges_.push_back(Range{parent.base + offset * parent.scale, parent.scale * size, false, std::this_thread::get_id()});
  ReportLocked(0.0f);
}

void ProgressStack::Pop() {
  ScopedLock lock(mutex_);
  size_t index = CurrentIndex();
  if (index == 0) return;  // only the root is left for this thread: nothing it pushed to pop
  if (ranges_[index].timed) timing_ = false;
  // Erased by index because other threads may have pushed entries above this one.
  ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ProgressStack::SetPosition(float position) {
  ScopedLock lock(mutex_);
  ReportLocked(position);
}

void ProgressStack::ReportLocked(float position) {
  const Range& range = ranges_[CurrentIndex()];
  float value = range.scale * position + range.base;
  // Backward moves and steps under kReportStep are dropped, so the bar never runs back and the UI
  // is not flooded.
  if (value - lastReported_ >= kReportStep) {
    float shown = value + kReportStep;
    if (shown >= 1.0f) shown = 1.0f;
    InstallerUI::UpdateProgress(shown, 0, "");
    lastReported_ = value;
  }
}

void ProgressStack::SetCursor(float cursor) {
  ScopedLock lock(mutex_);
  cursor_ = cursor;
}

float ProgressStack::GetCursor() const {
  ScopedLock lock(mutex_);
  return cursor_;
}

void ProgressStack::StartTiming() {
  ScopedLock lock(mutex_);
  Range& range = ranges_[CurrentIndex()];
  range.timed = true;
  timing_ = true;
  timedBase_ = range.base;
  timedScale_ = range.scale;
  timingStart_ = Quorvane::Time::GetMonotonicMilliseconds();
}

int32_t ProgressStack::Depth() const {
  ScopedLock lock(mutex_);
  return static_cast<int32_t>(ranges_.size());
}

float ProgressStack::LastReported() const {
  ScopedLock lock(mutex_);
  return lastReported_;
}

bool ProgressStack::IsTiming() const {
  ScopedLock lock(mutex_);
  return timing_;
}

ProgressStack& GetProgressStack() {
  static ProgressStack stack;
  return stack;
}
