// A timer on the main run loop that calls its function on the interface thread, once or
// repeatedly, while the loop runs in one of the timer's modes (the default mode unless asked:
// a timer that must also fire while a dialog is up names the modal-panel mode). The timer stops
// when invalidated or destroyed, also from inside its own function.
#pragma once

#include <functional>
#include <memory>

#include "Platform/RunLoop/RunLoop.h"

namespace Platform::UI {

class Timer {
 public:
  using Function = std::function<void(Timer&)>;

  static std::unique_ptr<Timer> Schedule(double seconds, bool repeats, Function function,
                                         RunLoopModes modes = RunLoopMode::Default);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Invalidate();
  // False once invalidated, or once a one-shot timer fired.
  bool IsValid() const;
  double Interval() const { return seconds_; }

 private:
  struct State;
  Timer(double seconds, std::shared_ptr<State> state);
  double seconds_;
  std::shared_ptr<State> state_;
};

}  // namespace Platform::UI
