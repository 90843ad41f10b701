#include "Quorvane/Sys/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Thread {

// The platform's named semaphores would outlive a crashed process; a mutex and a condition
// variable per event leave nothing behind and wake a waiter at once.
struct EventState {
  std::mutex mutex;  // guards set; a leaf lock
  std::condition_variable changed;
  bool set = false;
};

bool EventCreate(Event* event) {
  void* block = QV_ALLOC(sizeof(EventState));
  event->state = new (block) EventState;
  return true;
}

bool EventCreateNamed(Event* event, const char*) { return EventCreate(event); }

void EventSignal(Event* event) {
  EventState* state = event->state;
  // Notified under the mutex: a waiter that wakes may close the event at once, so nothing of it
  // may be touched after the mutex is released.
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->set) return;
  state->set = true;
  state->changed.notify_one();
}

void EventWait(Event* event) {
  EventState* state = event->state;
  std::unique_lock<std::mutex> lock(state->mutex);
  state->changed.wait(lock, [state] { return state->set; });
  state->set = false;
}

Event* EventWaitTimeout(uint32_t milliseconds, Event* event) {
  EventState* state = event->state;
  std::unique_lock<std::mutex> lock(state->mutex);
  if (!state->set && milliseconds != 0) {
    // A steady-clock wait: the time-out keeps its length whatever the wall clock does.
    state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [state] { return state->set; });
  }
  if (!state->set) return nullptr;
  state->set = false;
  return event;
}

void EventClose(Event* event) {
  if (event->state == nullptr) return;
  event->state->~EventState();
  QV_FREE(event->state);
  event->state = nullptr;
}

}  // namespace Quorvane::Thread
