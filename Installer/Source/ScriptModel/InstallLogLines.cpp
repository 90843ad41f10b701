/*
 * Forwards log text, statuses and the file-name query to the one registered object; while none is
 * registered, text and statuses are dropped and the file name is empty.
 */
#include "ScriptModel/InstallLogLines.h"

#include <atomic>

namespace {
// Borrowed, not owned. The release store pairs with the acquire loads, so a thread that sees the
// pointer also sees the object behind it fully set up.
std::atomic<InstallLogLines*> gLines{nullptr};
}

void RegisterInstallLogLines(InstallLogLines* lines) { gLines.store(lines, std::memory_order_release); }

void AppendToInstallLog(const char* text) {
  if (InstallLogLines* lines = gLines.load(std::memory_order_acquire)) lines->Append(text);
}

void AddStatusToInstallLog(const InstallerStatus& status) {
  if (InstallLogLines* lines = gLines.load(std::memory_order_acquire)) lines->AddStatus(status);
}

Quorvane::STL::String GetInstallLogFileName() {
  InstallLogLines* lines = gLines.load(std::memory_order_acquire);
  return lines ? lines->GetFileName() : Quorvane::STL::String();
}
