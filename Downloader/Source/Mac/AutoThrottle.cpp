/*
 * Switches the download speed by whether the computer is in use. Start passes the options to the
 * idle detector and sets a repeating timer; each tick reads the detector's flags and calls the
 * host with normal or background speed on activity, or fast speed after a quiet spell. SetReady
 * must have been called with true before Start or Stop does anything.
 */
#include "DownloaderApp/AutoThrottle.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/SystemLog/SystemLog.h"

AutoThrottle::AutoThrottle(CIdleState& detector, Host host, Platform::RunLoop& loop)
    : detector_(detector), host_(std::move(host)), loop_(loop) {}

// The timer's callback holds this object's address, so it must not outlive the object.
AutoThrottle::~AutoThrottle() {
  if (timer_ != 0) loop_.CancelTimer(timer_);
}

// Overwrites just the values the text has pieces for: "600:5" changes the first two and leaves
// three defaults, while an empty piece, as in "600::7", becomes 0.
void AutoThrottle::ParseIdleOptions(const char* text, int values[5]) {
  if (text == nullptr || text[0] == '\0') return;
  std::string cut(text, strnlen(text, kMaxOptionText));
  size_t start = 0;
  for (int piece = 0; piece < 5 && start <= cut.size(); ++piece) {
    const size_t end = cut.find_first_of(":,;", start);
    const std::string item = cut.substr(start, end == std::string::npos ? std::string::npos : end - start);
    values[piece] = std::atoi(item.c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

bool AutoThrottle::Start(const char* idleOptions) {
  if (!ready_) {
    Platform::SystemLog("AutoThrottle wasn't initialized yet.");
    return false;
  }
  int values[5] = {300, 10, 10, 50, 20};
  ParseIdleOptions(idleOptions, values);
  detector_.SetOptions(values[0], values[1], values[2], values[3], values[4]);
  if (!detector_.Start()) {
    Platform::SystemLog("AutoThrottle g_idlestate couldn't start up.");
    return false;
  }
  if (timer_ != 0) {
    Platform::SystemLog("AutoThrottle timer already exists.");
  } else {
    timer_ = loop_.AddTimer(kTickMs, [this] { CheckIdleState(); }, kTickMs);
  }
  return true;
}

void AutoThrottle::Stop() {
  if (!ready_) {
    Platform::SystemLog("stopAutoThrottle : AutoThrottle wasn't initialized.");
    return;
  }
  if (timer_ != 0) loop_.CancelTimer(timer_);
  timer_ = 0;
  detector_.Reset();
}

void AutoThrottle::CheckIdleState() {
  if (!detector_.IsRunning()) {
    Platform::SystemLog("checkIdleState - error : g_idlestate is not working...");
    return;
  }
  int32_t flags = CIdleState::IS_UNKNOWN;
  detector_.Check(&flags);
  if (flags == CIdleState::IS_UNKNOWN) {
    // Without a display or login session this is every tick: said once, not once a second.
    if (!unknownSaid_) Platform::SystemLog("checkIdleState...CIdleState::IS_UNKNOWN");
    unknownSaid_ = true;
    return;
  }
  unknownSaid_ = false;
  if ((flags & (CIdleState::IS_INPUT | CIdleState::IS_CPU | CIdleState::IS_IO)) != 0) {
    idleTicks_ = 0;
    const bool slow = host_.slowBackground && host_.slowBackground();
    ChangeSpeed(slow ? kBackgroundMode : kNormalMode);
    return;
  }
  // Takes three idle ticks in a row; the count then starts again, so the host is told again at
  // each third idle tick.
  if (++idleTicks_ > 2) {
    ChangeSpeed(kFastMode);
    idleTicks_ = 0;
  }
}

void AutoThrottle::ChangeSpeed(int mode) {
  if (host_.changeDownloadSpeed) host_.changeDownloadSpeed(mode);
  // Said once per change, not at every tick: why a download sped up or slowed down.
  if (mode != lastMode_) {
    // Indexed by mode, so the order must match the mode constants.
    static const char* const kNames[] = {"normal", "background", "fast"};
    Platform::SystemLog("AutoThrottle: %s speed", kNames[mode]);
    lastMode_ = mode;
  }
}
