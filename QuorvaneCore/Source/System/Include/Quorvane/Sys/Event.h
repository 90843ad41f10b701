// Events: a two-state flag (clear or set) that one waiter consumes. Signalling a set event changes
// nothing, so at most one signal is ever pending. Waits block and wake as soon as the event is set.
#pragma once

#include <cstdint>

namespace Quorvane::Thread {

struct EventState;

struct Event {
  EventState* state = nullptr;  // null until EventCreate, and again after EventClose
};

inline constexpr const char* kEventNameFormat = "com.quorvane.event-%08x";

// A new, clear event; always true.
bool EventCreate(Event* event);
// Events are not named objects here; the format is accepted for callers that pass one.
bool EventCreateNamed(Event* event, const char* nameFormat);
void EventSignal(Event* event);
// Waits until the event is set and clears it.
void EventWait(Event* event);
// The event when it was set within the time (and is now clear), null on time-out; 0 only tests.
Event* EventWaitTimeout(uint32_t milliseconds, Event* event);
void EventClose(Event* event);

}  // namespace Quorvane::Thread
