/*
 * Carries calls from other threads to the installer controller on the main thread. OnController
 * looks the controller up when the task runs, and the task does nothing if there is none. Calls
 * that need an answer wait for the main thread, while progress news is posted and the caller goes
 * on; text for a posted task is copied first, because the caller's pointers may be gone when it
 * runs. Where the installer has windows, progress bar updates, media requests and error lists go
 * to their objects directly.
 */
#include "Application/InstallerBridges.h"

#include <string>

#include "Application/InstallerController.h"
#include "Application/InstallerEngine.h"
#include "InstallerInterface/ErrorSheet.h"
#include "InstallerInterface/InstallerInterface.h"
#include "InstallerInterface/MediaRequestDialog.h"
#include "InstallerInterface/ProgressSheet.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Thread.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"

using Text = Quorvane::STL::String;

namespace {

// The installer's windows, when it has them.
InstallerInterface* Windows() {
  // Null both before a controller is registered and for a controller without windows, so one test
  // covers both.
  Installer* controller = GetInstallerController();
  return controller != nullptr ? controller->Interface() : nullptr;
}

// Runs the task on the main thread with the controller, when there is one.
void OnController(std::function<void(Installer&)> task, bool wait) {
  Platform::PerformOnMainThread(
      [task = std::move(task)] {
        if (Installer* controller = GetInstallerController()) task(*controller);
      },
      wait);
}

}  // namespace

// The argument travels as a bare pointer: without wait, it has to stay valid until the function
// has run on the main thread.
void RunOnMainThread(MainThreadFunction function, void* argument, bool wait) {
  Platform::PerformOnMainThread([function, argument] { function(argument); }, wait);
}

bool RunOnNewThread(NewThreadFunction function, void* argument, const char* name) {
  Quorvane::Thread::ThreadRecord* record = nullptr;
  if (!Quorvane::Thread::CreateThread(function, argument, &record, name, 0, 0)) return false;
  Quorvane::Thread::ReleaseThread(record);
  return true;
}

namespace InstallerUI {

void ShowProgressSheet(const char* notesPath) {
  const std::string path = notesPath != nullptr ? notesPath : "";
  OnController([path](Installer& controller) { controller.ProgressSheetShow(path); }, true);
}

void EnableStop() {
  OnController([](Installer& controller) { controller.ProgressSheetEnableStop(); }, false);
}

// Waits twice: first until the controller has taken the event, then until the event is signalled
// by the OK click or by the controller itself. Call it off the main thread, which has to stay free
// to handle the click.
void WaitForOK() {
  Quorvane::Thread::Event clicked;
  Quorvane::Thread::EventCreate(&clicked);
  Quorvane::Thread::Event* event = &clicked;
  bool posted = false;
  OnController(
      [event, &posted](Installer& controller) {
        posted = true;
        controller.ProgressSheetWaitForOK(event);
      },
      true);
  // Without a controller the task did nothing and nobody would signal the event. The event lives
  // on this stack, so it must not be closed before a signal that is still to come.
  if (posted) Quorvane::Thread::EventWait(&clicked);
  Quorvane::Thread::EventClose(&clicked);
}

void ToggleWindow() {
  OnController([](Installer& controller) { controller.ShowToggle(); }, false);
}

void CancelErrorSheet() {
  OnController([](Installer& controller) { controller.CancelErrorDialog(); }, true);
}

void SetPhase(const char* phase, uint64_t bytes) {
  const std::string text = phase != nullptr ? phase : "";
  OnController([text, bytes](Installer& controller) { controller.ProgressSheetSetPhase(text, bytes); }, false);
}

}  // namespace InstallerUI

void InstallerBridgeUI::SetProgressMessage(const char* text, const char* format, int32_t) {
  const char* shown = text != nullptr ? text : "";
  std::string message =
      format != nullptr && format[0] != '\0' ? std::string(FormatLocalizedWithText(format, shown).c_str()) : shown;
  // The window shows the latest message only: messages that come faster than the main thread
  // takes them are merged into the last one. The launcher is told every one.
  if (Windows() != nullptr && !GetInstallerEngine().LauncherLinkConnected.load()) {
    static Quorvane::Thread::Mutex lock;
    static bool queued = false;
    static std::string latest;
    {
      Quorvane::Thread::ScopedLock held(lock);
      latest = std::move(message);
      // The task already queued will pick up this text: A, B and C arriving before it runs make
      // one task, which shows C.
      if (queued) return;
      queued = true;
    }
    OnController(
        [](Installer& controller) {
          std::string current;
          {
            Quorvane::Thread::ScopedLock held(lock);
            // Cleared under the same lock that takes the text, so a message arriving later queues
            // a new task instead of being lost. The controller is called after the lock is
            // released, so senders do not wait for drawing.
            queued = false;
            current = std::move(latest);
          }
          controller.ProgressSheetSetMessage(current);
        },
        false);
    return;
  }
  OnController([message](Installer& controller) { controller.ProgressSheetSetMessage(message); }, false);
}

void InstallerBridgeUI::UpdateProgress(float fraction, int32_t, const char*) {
  // Written as a negation so that NaN is dropped too, along with zero and negative values.
  if (!(fraction > 0)) return;
  // Updates faster than the main thread draws them are merged there into the greatest one.
  if (InstallerInterface* windows = Windows()) {
    windows->Progress().PostUpdate(fraction, GetInstallerState().CurrentPatchText.c_str());
    return;
  }
  OnController(
      [fraction](Installer& controller) {
        controller.ProgressSheetUpdateBar(fraction, GetInstallerState().CurrentPatchText.c_str());
      },
      false);
}

void InstallerBridgeUI::DisableStop() {
  OnController([](Installer& controller) { controller.ProgressSheetDisableStop(); }, false);
}

Text InstallerBridgeUI::RequestMedia(const char* volumeName, const char* checkFile, const char* mediumName) {
  const std::string volume = volumeName != nullptr ? volumeName : "";
  const std::string file = checkFile != nullptr ? checkFile : "";
  const std::string medium = mediumName != nullptr ? mediumName : "";
  if (InstallerInterface* windows = Windows()) {
    return windows->Media().RequestMediaFromUser(volume.c_str(), file.c_str(), medium.c_str()).c_str();
  }
  Text found;
  OnController([&](Installer& controller) { found = controller.DoCDRequestDialog(volume, file, medium); }, true);
  return found;
}

// Takes the first route that applies: the windows' error sheet, the connected launcher, or the
// controller's modal sheet. The last one answers 1 for the first button and 2 for the second, and
// defaultAnswer when nobody can choose.
int32_t InstallerBridgeUI::ShowErrorList(const InstallerStatusList& list, const char* message, const char* firstButton,
                                         const char* secondButton, int32_t defaultAnswer) {
  // The sheet sends the list to the launcher itself while it is connected.
  if (InstallerInterface* windows = Windows()) {
    return windows->Errors().ShowErrorList(list, message != nullptr ? message : "", firstButton != nullptr ? firstButton : "",
                                           secondButton, defaultAnswer);
  }
  int32_t answer = defaultAnswer;
  InstallerEngine& engine = GetInstallerEngine();
  if (LauncherLink* link = engine.ConnectedLauncherLink()) {
    // The launcher shows the list; nobody answers here, so the caller's default stands.
    std::string all = std::string(message != nullptr ? message : "") + "||";
    // The message stands before the double bar, then one status per line with empty ones left out:
    // "Failed" with the statuses A, empty and B gives Failed||A and B on the next line.
    for (const InstallerStatus& status : list) {
      if (!status.text.empty()) all += std::string(status.text.c_str()) + "\n";
    }
    // Repair is recognised by the button's label, so the caller has to pass exactly the localized
    // text of RepairButton.
    const bool repair = secondButton != nullptr && LocalizeFormat("{RepairButton}") == secondButton;
    link->SendStatus(all.c_str(), engine.IsCancelAsked() ? LauncherLink::kCancelledErrorList : LauncherLink::kErrorList,
                     repair, Action());
    return answer;
  }
  const std::string text = message != nullptr ? message : "";
  const std::string first = firstButton != nullptr ? firstButton : "";
  const std::string second = secondButton != nullptr ? secondButton : "";
  OnController(
      [&](Installer& controller) { answer = controller.DoErrorSheet(list, text, first, second, defaultAnswer); },
      true);
  return answer;
}

void InstallerBridgeUI::CancelErrorSheet() { InstallerUI::CancelErrorSheet(); }

InstallerBridgeUI& GetInstallerBridgeUI() {
  static InstallerBridgeUI bridge;
  return bridge;
}
