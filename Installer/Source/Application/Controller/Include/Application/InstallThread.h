// The install thread of a run: the progress sheet, the engine's install (preflight, execute, the
// commit, postflight), the outcome told to the user, and the end of the run handed to the main
// thread.
#pragma once

#include <cstdint>

// The thread's entry; the argument is not used.
int32_t InstallThreadMain(void* argument);
