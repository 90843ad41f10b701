// One thread that waits, through process descriptors, for launched applications to quit: it
// reaps the children this process started and runs each quit callback once.
#pragma once

#include <sys/types.h>

#include "Quorvane/Sys/System.h"

namespace Quorvane::System::Detail {

// Watches the process (a child of ours is also reaped). The callback may be null. False when
// the process cannot be watched (it has already gone, for one).
bool WatchProcess(pid_t pid, bool isChild, QuitCallback callback, void* argument);

}  // namespace Quorvane::System::Detail
