#include "ScriptModel/InstallerUI.h"

#include <atomic>

#include "ScriptModel/HeadlessInstallerUI.h"

namespace {

std::atomic<InstallerUIHandler*> gHandler{nullptr};

}  // namespace

namespace InstallerUI {

void SetHandler(InstallerUIHandler* handler) { gHandler.store(handler, std::memory_order_release); }

InstallerUIHandler* GetHandler() {
  InstallerUIHandler* handler = gHandler.load(std::memory_order_acquire);
  return handler ? handler : &GetHeadlessInstallerUI();
}

void SetProgressMessage(const char* text, const char* format, int32_t number) {
  GetHandler()->SetProgressMessage(text ? text : "", format ? format : "", number);
}

void UpdateProgress(float fraction, int32_t number, const char* text) {
  GetHandler()->UpdateProgress(fraction, number, text ? text : "");
}

void DisableStop() {
  GetHandler()->DisableStop();
}

}  // namespace InstallerUI

Quorvane::STL::String RequestMediaFromUser(const char* volumeName, const char* checkFile, const char* mediumName) {
  return InstallerUI::GetHandler()->RequestMedia(volumeName ? volumeName : "", checkFile ? checkFile : "", mediumName ? mediumName : "");
}
