// How long the user has left keyboard and mouse alone: the X screen saver extension of the
// display in DISPLAY (its libraries loaded when first needed), else the idle hint of the user's
// login session, else nothing.
#pragma once

#include <cstdint>

namespace Platform {

enum class InputIdleSource {
  kNone,
  kScreenSaver,  // the X server's own count since the last input
  kLoginSession, // the login manager's idle hint: 0 while the session is not idle
};

// Milliseconds since the last input, and which source told it; false when none can. Any thread.
bool GetInputIdleMilliseconds(uint64_t* milliseconds, InputIdleSource* source = nullptr);

}  // namespace Platform
