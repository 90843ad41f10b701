// The headless back end: windows are pictures in memory, input comes only from posted events.
#include "Backend.h"

namespace Platform::UI {

namespace {

class HeadlessBackend : public Backend {
 public:
  Rect ScreenFrame() const override { return Rect(0, 0, 1440, 900); }
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace Platform::UI
