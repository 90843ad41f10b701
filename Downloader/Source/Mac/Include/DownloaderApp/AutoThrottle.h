// The automatic throttle: once a second the idle detector is asked whether the user is away and
// the processor quiet. A busy tick sets the normal speed mode (the background one in a background
// run whose fast background is off) at once; three idle ticks in a row set the fast mode. A tick
// without figures changes nothing. Runs on the run loop it is given, the main one by default.
#pragma once

#include <cstdint>
#include <functional>

#include "DownloaderApp/IdleState.h"
#include "Platform/RunLoop/RunLoop.h"

class AutoThrottle {
 public:
  // Speed modes of the engine.
  static constexpr int kNormalMode = 0;
  static constexpr int kBackgroundMode = 1;
  static constexpr int kFastMode = 2;
  static constexpr uint32_t kTickMs = 1000;
  // At most this much of the "idleopt" text is read.
  static constexpr size_t kMaxOptionText = 1023;

  struct Host {
    // Hands the mode to the sessions.
    std::function<void(int mode)> changeDownloadSpeed;
    // Whether a busy tick means the background mode: a background run with fast background off.
    std::function<bool()> slowBackground;
  };

  AutoThrottle(CIdleState& detector, Host host, Platform::RunLoop& loop = Platform::RunLoop::Main());
  ~AutoThrottle();
  AutoThrottle(const AutoThrottle&) = delete;
  AutoThrottle& operator=(const AutoThrottle&) = delete;

  // The detector-ready flag: set after the detector was initialised, cleared when it shut down.
  void SetReady(bool ready) { ready_ = ready; }
  bool IsReady() const { return ready_; }

  // Applies the "idleopt" text (may be null), starts the detector and arms the one-second timer.
  // Loop thread.
  bool Start(const char* idleOptions);
  // Disarms the timer and resets the detector. Loop thread.
  void Stop();
  // One tick, as the timer runs it.
  void CheckIdleState();

  bool TimerArmed() const { return timer_ != 0; }
  int IdleTicks() const { return idleTicks_; }

  // The five values a..e that an "idleopt" text gives over the starting ones: pieces split at ":",
  // "," or ";", read as numbers in order; missing pieces keep the starting value.
  static void ParseIdleOptions(const char* text, int values[5]);

 private:
  CIdleState& detector_;
  Host host_;
  Platform::RunLoop& loop_;
  Platform::RunLoop::TimerId timer_ = 0;
  int idleTicks_ = 0;
  int lastMode_ = -1;  // the mode handed last, for saying when it changes
  bool ready_ = false;
  bool unknownSaid_ = false;  // the ticks without figures were logged once, until figures come again

  void ChangeSpeed(int mode);
};
