// An interrupt, a termination request or a hang-up (SIGINT, SIGTERM, SIGHUP) as a request to stop.
// The handler only writes a byte to a pipe; a watcher thread reads it and calls the program's
// callback there, where it may lock, allocate and post to the main loop as no handler may.
// Signals caught before the watcher starts wait in the pipe and are delivered once it does, so a
// program can catch early and watch once what the callback needs exists.
#pragma once

namespace Quorvane::StopSignals {

using Callback = void (*)();

// Installs the handlers for the rest of the process; true when they are in place (also on a later
// call). False when no pipe can be had: the signals then keep their default action.
bool Catch();
// Starts the one watcher thread, named threadName, which calls onStop once for each signal caught,
// those caught before included. False when Catch has not succeeded, a watcher already runs, or no
// thread can be had.
bool Watch(Callback onStop, const char* threadName);

}  // namespace Quorvane::StopSignals
