// Modes a run loop runs in, and sets of them. A run in one mode fires only the timers, sources
// and observers registered for that mode; posted tasks and transfers run in every mode.
//   Default        the application's ordinary loop
//   ModalPanel     a modal session (a dialog run modally)
//   EventTracking  a control following the mouse while a button is held down
#pragma once

#include <cstdint>

namespace Platform {

enum class RunLoopMode : uint8_t { Default, ModalPanel, EventTracking };

class RunLoopModes {
 public:
  constexpr RunLoopModes() = default;
  constexpr RunLoopModes(RunLoopMode mode) : bits_(Bit(mode)) {}  // NOLINT: a mode is a set of one
  // Every mode: what a dialog, a tracking control and the ordinary loop all keep running.
  static constexpr RunLoopModes Common() { return FromBits(Bit(RunLoopMode::Default) | Bit(RunLoopMode::ModalPanel) | Bit(RunLoopMode::EventTracking)); }

  constexpr bool Has(RunLoopMode mode) const { return (bits_ & Bit(mode)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr RunLoopModes operator|(RunLoopModes other) const { return FromBits(bits_ | other.bits_); }
  constexpr bool operator==(const RunLoopModes& other) const = default;

 private:
  static constexpr uint8_t Bit(RunLoopMode mode) { return static_cast<uint8_t>(1u << static_cast<unsigned>(mode)); }
  static constexpr RunLoopModes FromBits(uint8_t bits) {
    RunLoopModes modes;
    modes.bits_ = bits;
    return modes;
  }
  uint8_t bits_ = 0;
};

constexpr RunLoopModes operator|(RunLoopMode a, RunLoopMode b) { return RunLoopModes(a) | RunLoopModes(b); }

}  // namespace Platform
