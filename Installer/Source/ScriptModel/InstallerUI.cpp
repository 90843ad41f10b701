#include "ScriptModel/InstallerUI.h"

#include <atomic>

namespace {

std::atomic<InstallerUIHandler*> gHandler{nullptr};

}  // namespace

namespace InstallerUI {

void SetHandler(InstallerUIHandler* handler) { gHandler.store(handler, std::memory_order_release); }

InstallerUIHandler* GetHandler() { return gHandler.load(std::memory_order_acquire); }

void SetProgressMessage(const char* text, const char* format, int32_t number) {
  if (InstallerUIHandler* handler = GetHandler()) handler->SetProgressMessage(text ? text : "", format ? format : "", number);
}

void UpdateProgress(float fraction, int32_t number, const char* text) {
  if (InstallerUIHandler* handler = GetHandler()) handler->UpdateProgress(fraction, number, text ? text : "");
}

void DisableStop() {
  if (InstallerUIHandler* handler = GetHandler()) handler->DisableStop();
}

}  // namespace InstallerUI

Quorvane::STL::String RequestMediaFromUser(const char* volumeName, const char* checkFile, const char* mediumName) {
  InstallerUIHandler* handler = InstallerUI::GetHandler();
  if (!handler) return Quorvane::STL::String();
  return handler->RequestMedia(volumeName ? volumeName : "", checkFile ? checkFile : "", mediumName ? mediumName : "");
}
