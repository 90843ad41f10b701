/*
 * Passes progress, media requests and error sheets from the installer to whichever user interface
 * is registered. A call goes to the set handler, else to the default handler, else to a silent one
 * that ignores progress and gives default answers, so callers need no null check. The status sheet
 * has its own registration and does not follow that chain.
 */
#include "ScriptModel/InstallerUI.h"

#include <atomic>

namespace {

// The answers of a run nobody watches.
class Unwatched final : public InstallerUIHandler {
 public:
  void SetProgressMessage(const char*, const char*, int32_t) override {}
  void UpdateProgress(float, int32_t, const char*) override {}
  void DisableStop() override {}
  // An empty string is the reply when nobody can supply the medium.
  Quorvane::STL::String RequestMedia(const char*, const char*, const char*) override { return Quorvane::STL::String(); }
  int32_t ShowErrorList(const InstallerStatusList&, const char*, const char*, const char*, int32_t defaultAnswer) override {
    return defaultAnswer;
  }
  void CancelErrorSheet() override {}
};

Unwatched gUnwatched;
std::atomic<InstallerUIHandler*> gHandler{nullptr};
std::atomic<InstallerUIHandler*> gDefaultHandler{nullptr};
std::atomic<StatusSheetHandler*> gStatusSheet{nullptr};

}  // namespace

namespace InstallerUI {

// Null removes the handler and lets the default one take over. The handler is not owned here and
// must live as long as it is registered.
void SetHandler(InstallerUIHandler* handler) { gHandler.store(handler, std::memory_order_release); }

// Looked up afresh on each call, so a handler set during a run takes effect with the next message.
// The result is never null.
InstallerUIHandler* GetHandler() {
  if (InstallerUIHandler* handler = gHandler.load(std::memory_order_acquire)) return handler;
  InstallerUIHandler* fallback = gDefaultHandler.load(std::memory_order_acquire);
  return fallback ? fallback : &gUnwatched;
}

void SetDefaultHandler(InstallerUIHandler* handler) { gDefaultHandler.store(handler, std::memory_order_release); }

void SetProgressMessage(const char* text, const char* format, int32_t number) {
  // Null texts become empty ones here, so handlers can use them without checking.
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

void RegisterStatusSheet(StatusSheetHandler* sheet) { gStatusSheet.store(sheet, std::memory_order_release); }

// Returns the default answer at once when no sheet is registered, so an unattended run does not
// stop to wait for a button. The texts are handed on as they come, null included.
int32_t ShowStatusSheet(const InstallerStatusList& list, const char* message, const char* firstButton,
                        const char* secondButton, int32_t defaultAnswer) {
  StatusSheetHandler* sheet = gStatusSheet.load(std::memory_order_acquire);
  return sheet ? sheet->Show(list, message, firstButton, secondButton, defaultAnswer) : defaultAnswer;
}
