#include "Platform/UI/Timer.h"

#include <algorithm>
#include <cmath>

namespace Platform::UI {

struct Timer::State {
  Timer* owner = nullptr;                // null once the timer is gone
  std::shared_ptr<Function> function;    // copied out before each call: the call may end the timer
  RunLoop::TimerId id = 0;
  bool repeats = false;
  bool valid = true;
};

std::unique_ptr<Timer> Timer::Schedule(double seconds, bool repeats, Function function, RunLoopModes modes) {
  auto state = std::make_shared<State>();
  state->function = std::make_shared<Function>(std::move(function));
  state->repeats = repeats;
  std::unique_ptr<Timer> timer(new Timer(seconds, state));
  state->owner = timer.get();
  const auto ms = static_cast<uint32_t>(std::clamp(std::llround(seconds * 1000), 0LL, 4000000000LL));
  // Even a repeating timer of 0 s must let the loop breathe.
  const uint32_t repeatMs = repeats ? std::max<uint32_t>(1, ms) : 0;
  std::weak_ptr<State> weak = state;
  state->id = RunLoop::Main().AddTimer(
      ms,
      [weak] {
        std::shared_ptr<State> s = weak.lock();
        if (!s || !s->valid || s->owner == nullptr) return;
        if (!s->repeats) s->valid = false;
        std::shared_ptr<Function> call = s->function;
        (*call)(*s->owner);
      },
      repeatMs, modes);
  return timer;
}

Timer::Timer(double seconds, std::shared_ptr<State> state) : seconds_(seconds), state_(std::move(state)) {}

Timer::~Timer() {
  Invalidate();
  state_->owner = nullptr;
}

void Timer::Invalidate() {
  state_->valid = false;
  RunLoop::Main().CancelTimer(state_->id);
}

bool Timer::IsValid() const { return state_->valid; }

}  // namespace Platform::UI
