// The archive library's lock type: recursive, so a thread that holds an archive can call back
// into the library on the same archive.
#pragma once

#include <mutex>

namespace Quorvane::Vakra {

using RecursiveMutex = std::recursive_mutex;
using ScopedLock = std::lock_guard<RecursiveMutex>;

}  // namespace Quorvane::Vakra
