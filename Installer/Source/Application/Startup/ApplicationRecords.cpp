// What the installer application registers with the libraries below it before main: its install
// log behind the lines that passes, operations and jobs add, its status sheet, and its headless
// recorder as the user interface of a run that has none. Nothing calls into this file, so it is a
// start-up object on each program's link line. The registered objects hold no state of their own:
// the records they reach are made on first use, not during static initialisation.
#include "Application/InstallLog.h"
#include "Application/StatusSheet.h"
#include "HeadlessInstallerUI.h"
#include "ScriptModel/InstallLogLines.h"
#include "ScriptModel/InstallerUI.h"

namespace {

class ApplicationLogLines final : public InstallLogLines {
 public:
  void Append(const char* text) override { GetInstallLog().Append(text); }
  void AddStatus(const InstallerStatus& status) override { GetInstallLog().AddStatus(status); }
  Quorvane::STL::String GetFileName() override { return InstallLog::GetFileName(); }
};

class HeadlessDefault final : public InstallerUIHandler {
 public:
  void SetProgressMessage(const char* text, const char* format, int32_t number) override {
    GetHeadlessInstallerUI().SetProgressMessage(text, format, number);
  }
  void UpdateProgress(float fraction, int32_t number, const char* text) override {
    GetHeadlessInstallerUI().UpdateProgress(fraction, number, text);
  }
  void DisableStop() override { GetHeadlessInstallerUI().DisableStop(); }
  Quorvane::STL::String RequestMedia(const char* volumeName, const char* checkFile, const char* mediumName) override {
    return GetHeadlessInstallerUI().RequestMedia(volumeName, checkFile, mediumName);
  }
  int32_t ShowErrorList(const InstallerStatusList& list, const char* message, const char* firstButton,
                        const char* secondButton, int32_t defaultAnswer) override {
    return GetHeadlessInstallerUI().ShowErrorList(list, message, firstButton, secondButton, defaultAnswer);
  }
  void CancelErrorSheet() override { GetHeadlessInstallerUI().CancelErrorSheet(); }
};

ApplicationLogLines gLogLines;
HeadlessDefault gHeadless;
StatusSheet gStatusSheet;

struct ApplicationRecordsRegistration {
  ApplicationRecordsRegistration() {
    RegisterInstallLogLines(&gLogLines);
    InstallerUI::SetDefaultHandler(&gHeadless);
    RegisterStatusSheet(&gStatusSheet);
  }
};
const ApplicationRecordsRegistration registerApplicationRecords;

}  // namespace
