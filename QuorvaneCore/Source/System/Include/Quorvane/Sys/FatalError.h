// The bottom of the core's failure path: writing to standard error, breaking into a debugger and
// aborting. It needs nothing else of the core, so the allocator can end the process through it.
#pragma once

namespace Quorvane::Debug {

// Writes the text unchanged; nothing for null.
void WriteStderr(const char* text);
// Breaks into an attached debugger; nothing when none is attached.
void BreakIntoDebugger();
// Writes the message unchanged (no line end added), breaks into a debugger, aborts.
[[noreturn]] void FatalError(const char* message);

}  // namespace Quorvane::Debug
