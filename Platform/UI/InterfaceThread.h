// The layer's own side of the interface-thread check: Initialize records the thread.
#pragma once

#include "Platform/UI/MainThread.h"

namespace Platform::UI {

void SetInterfaceThread();

}  // namespace Platform::UI

// At the top of every interface call: stops a call from another thread.
#define QV_UI_THREAD(operation) ::Platform::UI::AssertInterfaceThread(operation)
