/*
 * Gets the answer to a list of statuses, either from the default or from the user. When the errors
 * option names a log file, Show writes the list there and returns the default answer without
 * touching the interface. Otherwise it passes the list to the current interface handler and keeps
 * the engine's flag set meanwhile, which CancelStatusSheet and IsErrorSheetShown read.
 */
#include "Application/StatusSheet.h"

#include "Application/InstallerEngine.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/LineWriter.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;

// The engine's flag: set while a list is showing, cleared with the run.
std::atomic<bool>& ErrorSheetShown() { return GetInstallerEngine().ErrorSheetShown; }

// A log that can neither be opened nor created is skipped: the run goes on with the default answers.
void AppendToMessageLog(const Text& path, const InstallerStatusList& list, const char* clicked) {
  LineWriter log;
  InstallerStatus status = log.Open(path.c_str());
  // A warning from Open still counts as opened; only a worse level leads to Create.
  if (status.level > InstallerStatus::kWarning) status = log.Create(path.c_str());
  if (status.level <= InstallerStatus::kWarning) {
    log.WriteLine("");
    log.WriteLine(FormatText("====  Message Log %s  ====", LocalDateText().c_str()));
    for (const InstallerStatus& entry : list) {
      log.WriteLine(FormatText("%s: %s", InstallerStatus::LevelName(entry.level), entry.text.c_str()));
    }
    log.WriteLine(FormatText("CLICKED: %s", clicked));
  }
  log.Close();
}

}  // namespace

int32_t StatusSheet::Show(const InstallerStatusList& list, const char* message, const char* firstButton,
                          const char* secondButton, int32_t defaultAnswer) {
  const Text logPath = GetOptionValue(kOptionErrors);
  if (!logPath.empty()) {
    // The log names the button the default stands for: 1 is the first, any other value the second,
    // and a null label is logged as empty text.
    const char* clicked = defaultAnswer == 1 ? firstButton : secondButton;
    AppendToMessageLog(logPath, list, clicked ? clicked : "");
    return defaultAnswer;
  }
  // A lone cancel without text or second button leaves nothing to ask, so it is answered with 1
  // and no sheet.
  if (list.size() == 1 && list[0].level == InstallerStatus::kCancel && list[0].text.empty() && secondButton == nullptr) {
    return 1;
  }
  InstallerUIHandler* ui = InstallerUI::GetHandler();
  // A list still showing is cancelled before the new one takes over the shared flag.
  if (ErrorSheetShown().load()) ui->CancelErrorSheet();
  ErrorSheetShown().store(true);
  const int32_t answer = ui->ShowErrorList(list, message ? message : "", firstButton ? firstButton : "", secondButton,
                                           defaultAnswer);
  ErrorSheetShown().store(false);
  return answer;
}

void CancelStatusSheet() {
  if (ErrorSheetShown().load()) InstallerUI::GetHandler()->CancelErrorSheet();
}

bool IsErrorSheetShown() { return ErrorSheetShown().load(); }
