// The interface thread: the one that made the application (Application::Initialize). Every call
// on a view, window, control or the application belongs to it; a call from another thread is a
// programming error that the layer stops at once, before it can corrupt the interface. Pictures,
// fonts, attributed strings and geometry are plain values that any thread may use.
#pragma once

namespace Platform::UI {

// True on the interface thread, and on every thread before the application exists.
bool IsInterfaceThread();
// Reports operation through the violation handler when called off the interface thread.
void AssertInterfaceThread(const char* operation);

// The handler gets the name of the offending call. The default writes "<operation> called off
// the interface thread" to standard error and aborts; an application may route it into its own
// assertion log. A handler that returns lets the call go on. Null restores the default.
using ThreadViolationHandler = void (*)(const char* operation);
void SetThreadViolationHandler(ThreadViolationHandler handler);

}  // namespace Platform::UI
