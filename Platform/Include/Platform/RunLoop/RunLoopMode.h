// Modes a run loop runs in. Only the default mode exists now; the user interface adds a modal-panel
// mode, in which only sources registered for it (and for the common modes) fire.
#pragma once

namespace Platform {

enum class RunLoopMode { Default };

}  // namespace Platform
