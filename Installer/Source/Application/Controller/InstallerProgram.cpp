/*
 * Runs the installer from the command line to its exit status. It takes --help and --window out of
 * the arguments itself, hands the others to the option table, picks a display or headless backend,
 * and then ties a controller, a progress view and a dialog responder to the application before
 * entering its run loop. Stop signals reach the engine through the main thread, either as a cancel
 * request or, with no run under way, as a quit. The objects the application points to are locals
 * of the run function, so they are detached again after the loop ends.
 */
#include "Application/InstallerProgram.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Application/ApplicationServices.h"
#include "Application/InstallerController.h"
#include "Application/InstallerEngine.h"
#include "Application/InstallerOptions.h"
#include "Application/InstallerStartup.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ScriptedResponder.h"
#include "Quorvane/Sys/StopSignals.h"
#include "Quorvane/Sys/Using.h"
#include "TerminalProgress.h"

namespace {

namespace UI = Platform::UI;

// These are indexes of the option table and cannot be counted off the help list below: "errors" is
// the third entry there but has index 6, and "hiddenProcessing" is the seventeenth with index 20.
constexpr int32_t kOptionMessageLog = 6;
constexpr int32_t kOptionHiddenProcessing = 20;

struct OptionHelp {
  const char* name;
  const char* value;
  const char* text;
};

// In the order of the option table.
const OptionHelp kOptions[] = {
    {"path", "BUNDLE", "the installer bundle to use instead of the running one"},
    {"conditions", "A,B", "run conditions to set before the script is read"},
    {"errors", "FILE", "write status lists to this message log instead of showing them"},
    {"nondestructive", "1", "undo every change after the install has run"},
    {"noverify", "1", "do not verify the archives written"},
    {"forceincremental", "1", "patch incrementally even where a whole file would do"},
    {"externalpatchcmd", "FILE", "read this patch command file instead of the data's"},
    {"externallocalizationxml", "FILE", "load this file instead of the data's Localization.xml"},
    {"externalproductdataxml", "FILE", "load this file instead of the data's ProductData.xml"},
    {"externalproductvariantxml", "FILE", "load this file instead of the data's ProductVariant.xml"},
    {"locale", "CODE", "accepted, not used"},
    {"weaksignaturecheck", "1", "accept a patch archive whose signature fails, with a warning"},
    {"destination", "FOLDER", "install into this folder and start at once"},
    {"skippostlaunch", "1", "start no program when the install ends"},
    {"nopatchnotes", "1", "prepare no release notes"},
    {"patchlist", "ARCHIVE", "a patch archive to apply (may be given several times)"},
    {"hiddenProcessing", "N", "not 0: the launcher drives the run (hidden mode)"},
    {"hiddenPort", "PORT", "the launcher's port in hidden mode (default 9112)"},
    {"toolsPatching", "N", "not 0: the run patches the launcher's tools"},
    {"tomes", "FOLDER", "the folder of the installation data"},
    {"passthroughparams", "ARGS", "arguments of the program started when the install ends"},
    {"optout", "ARCHIVE", "only pre-apply patches from this archive"},
    {"xml", "X", "accepted, not used"},
    {"testui", "X", "accepted, not used"},
    {"cancelAt", "PERCENT", "stop the install when it reaches this percentage"},
};

void PrintHelp() {
  std::printf("Usage: installer [--OPTION=VALUE ...] [--window]\n");
  for (const OptionHelp& option : kOptions) {
    const std::string left = std::string("--") + option.name + "=" + option.value;
    // The left column is padded to 36 characters; the longest entry,
    // --externalproductvariantxml=FILE, takes 32. A longer one would not be cut but would push its
    // text to the right.
    std::printf("  %-36s %s\n", left.c_str(), option.text);
  }
  std::printf("  %-36s %s\n", "--window", "run in the installer's windows (needs a display; the default when DISPLAY is set and --errors is not given)");
  std::printf("  %-36s %s\n", "--help", "print this help");
  std::printf("Exit status: 0 installed, 1 the install failed or was stopped, 2 start-up failed,\n"
              "3 nothing to install.\n");
}

// An interrupt or termination request is the Stop button: the run stops and undoes what it
// made (it cannot once the commit has begun); with no run going on, the installer quits.
void OnStopSignal() {
  Platform::PerformOnMainThread(
      [] {
        InstallerEngine& engine = GetInstallerEngine();
        // Either sign of a run is enough for a cancel request. Quitting the application is left
        // for the case where both are false.
        if (engine.IsFlowRunning() || engine.InstallThreadStarted.load()) {
          engine.RequestCancel();
        } else if (UI::Application::IsInitialized()) {
          // Stopped before any run: nothing was installed.
          if (Installer* controller = GetInstallerController()) controller->SetExitStatus(Installer::kExitRunFailed);
          UI::Application::Shared().Terminate();
        }
      },
      false);
}

}  // namespace

int RunInstallerProgram(int argc, char** argv, const InstallerProgramSettings& settings) {
  // With the signal ignored, a write to a closed pipe or socket returns an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  const bool catching = Quorvane::StopSignals::Catch();
  std::vector<const char*> arguments;
  bool window = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--help") == 0) {
      PrintHelp();
      return 0;
    }
    // Kept out of the vector, so the option parser does not see it. The program name at index 0 is
    // never compared.
    if (i > 0 && std::strcmp(argv[i], "--window") == 0) {
      window = true;
      continue;
    }
    arguments.push_back(argv[i]);
  }
  // The null entry closes the array but is not counted: three kept arguments make a vector of
  // four, and Parse gets 3.
  arguments.push_back(nullptr);

  Quorvane::Using::GlobalUse use;
  InstallerOptions& options = GetInstallerOptions();
  options.Parse(static_cast<int>(arguments.size()) - 1, arguments.data());
  if (!options.BadOption().empty()) {
    std::fprintf(stderr, "installer: unknown option %s; the options after it are not read (see --help)\n",
                 options.BadOption().c_str());
  }

  // A display is used when asked for, or by default when there is one and no message log takes
  // the status lists; one that cannot be reached then leaves the run without windows.
  const char* display = std::getenv("DISPLAY");
  const bool byDefault = !window && settings.responder == nullptr && display != nullptr && display[0] != '\0' &&
                         options.GetOptionValue(kOptionMessageLog).empty();
  std::string error;
  UI::BackendKind kind = window ? UI::BackendKind::Display : UI::BackendKind::Headless;
  // A responder from the settings brings windows without a display: unless --window is given too,
  // kind stays Headless while windows is true.
  bool windows = window || settings.responder != nullptr;
  // No error text is asked for here, since a failure only means that kind stays Headless. A
  // display demanded with --window is tried below instead, and its failure ends the program.
  if (byDefault && UI::Application::Initialize(UI::BackendKind::Display)) {
    kind = UI::BackendKind::Display;
    windows = true;
  }
  if (!UI::Application::Initialize(kind, &error)) {
    std::fprintf(stderr, "installer: %s\n", error.c_str());
    return Installer::kExitStartupFailed;
  }
  RegisterApplicationServices();
  RegisterPatchModeHostOfApplication();

  Installer controller;
  TerminalProgress progress(stdout);
  UI::Application& application = UI::Application::Shared();
  application.SetDelegate(&controller);
  // Nobody answers a dialog without a window, nor in hidden mode: the default answer stands.
  UI::ScriptedResponder defaults;
  const std::string hidden = options.GetOptionValue(kOptionHiddenProcessing).c_str();
  // Text that is not a number gives 0 in atoi and so counts as not hidden, like an absent option.
  const bool isHidden = !hidden.empty() && std::atoi(hidden.c_str()) != 0;
  // The responder from the settings wins even in hidden mode.
  if (settings.responder != nullptr) {
    application.SetResponder(settings.responder);
  } else if (!windows || isHidden) {
    application.SetResponder(&defaults);
  }
  if (!controller.AwakeFromNib(settings.resourceFolder)) return Installer::kExitStartupFailed;
  if (windows) {
    controller.OpenWindows(settings.pictureFolder);
  } else {
    controller.SetProgressView(&progress);
  }

  // Watching starts only now, when the controller and the application that the handler uses are
  // set up.
  if (catching) Quorvane::StopSignals::Watch(&OnStopSignal, "Installer signals");
  application.Run();
  progress.Finish();
  controller.CloseWindows();
  // The application and the controller let go of the local responder and progress view here,
  // before both are destroyed on return.
  application.SetResponder(nullptr);
  controller.SetProgressView(nullptr);
  return controller.ExitStatus();
}
