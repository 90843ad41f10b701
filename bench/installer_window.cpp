// The installer program on the sample disc with its progress window against the same run with
// its message log and no windows, both fed 10,000 progress updates a second from a thread of
// their own while the install runs, as a chatty install thread would send them. Each run is this
// program started again as a child that runs the installer program's body (the progress window
// over no display, every dialog answered by its default) and the feeding thread. The time taken is
// from the start of the install's passes (the progress window shown) to the end of the run (the
// engine reset), so the windows' start-up and the process's end are left out. Goal: the window
// costs the install at most 2 %, reference/ours >= 0.98. For scale, the same runs timed from the
// install thread's start, which waits for the window's first showing.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Application/InstallerEngine.h"
#include "Application/InstallerProgram.h"
#include "BenchReport.h"
#include "BenchTemp.h"
#include "ChildRun.h"
#include "PairedPasses.h"
#include "Platform/UI/ScriptedResponder.h"
#include "Quorvane/Sys/Using.h"
#include "Sample/SampleMedia.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/ProgressStack.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPairs = 25;
constexpr int kUpdatesPerSecond = 10000;
constexpr char kRunStarted[] = "[run]";          // the install thread starts
constexpr char kInstallStarted[] = "[install]";  // its passes begin, the progress window shown
constexpr char kInstallEnded[] = "[ended]";      // the run has ended and the engine is reset

void Mark(const char* marker) {
  const ssize_t written = write(STDOUT_FILENO, marker, std::strlen(marker));
  (void)written;
}

// From the install thread's start to the end of the run: updates at the rate, each a little
// greater than the last (the bar's own progress soon passes them). Marks the install thread's
// start, the start of its passes and the end of the run.
void Feed(std::atomic<long>* sent, double* seconds) {
  InstallerEngine& engine = GetInstallerEngine();
  const auto giveUp = Clock::now() + std::chrono::seconds(120);
  while (!engine.InstallThreadStarted.load() && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::microseconds(50));
  Mark(kRunStarted);
  bool passes = false;
  const auto begun = Clock::now();
  const auto period = std::chrono::nanoseconds(1000000000 / kUpdatesPerSecond);
  auto next = Clock::now();
  float fraction = 0.0001f;
  while (engine.InstallThreadStarted.load() || engine.FlowRunning.load()) {
    next += period;
    std::this_thread::sleep_until(next);
    InstallerUI::UpdateProgress(fraction, 0, "");
    fraction = std::min(fraction + 1e-6f, 0.5f);
    ++*sent;
    // The preflight pass pushes the first range of the install.
    if (!passes && GetProgressStack().Depth() > 1) {
      Mark(kInstallStarted);
      passes = true;
    }
  }
  *seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  Mark(kInstallEnded);
}

int Child(bool window, int argc, char** argv) {
  std::atomic<long> sent{0};
  double fed = 0;
  std::thread feeder(Feed, &sent, &fed);
  Platform::UI::ScriptedResponder responder;
  InstallerProgramSettings settings;
  if (window) {
    settings.responder = &responder;
    settings.resourceFolder = QV_SKIN_DIR;
    settings.pictureFolder = std::string(QV_SKIN_DIR) + "/Installer";
  }
  const int status = RunInstallerProgram(argc, argv, settings);
  feeder.join();
  std::printf("[fed %ld in %.3f s]\n", sent.load(), fed);
  std::fflush(stdout);
  return status;
}

struct Timed {
  double install = -1;  // from the start of the passes to the end of the run; negative: failed
  double run = -1;      // from the install thread's start, the progress window's first showing in it
  double rate = 0;      // updates a second the feeder reached
};

Timed Time(const std::vector<std::string>& argv, const std::string& home) {
  const QuorvaneBench::PipedChild child = QuorvaneBench::StartPipedChild(argv, home);
  if (child.pid < 0) return {};
  std::string seen;
  // When each marker was first seen.
  const char* const markers[] = {kRunStarted, kInstallStarted, kInstallEnded};
  Clock::time_point at[3];
  bool marked[3] = {false, false, false};
  char buffer[4096];
  for (ssize_t got; (got = read(child.out, buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<size_t>(got));
    for (int i = 0; i < 3; ++i) {
      if (!marked[i] && seen.find(markers[i]) != std::string::npos) {
        at[i] = Clock::now();
        marked[i] = true;
      }
    }
  }
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  Timed timed;
  if (!marked[0] || !marked[1] || !marked[2] || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return timed;
  timed.install = std::chrono::duration<double>(at[2] - at[1]).count();
  timed.run = std::chrono::duration<double>(at[2] - at[0]).count();
  long count = 0;
  double total = 0;
  const size_t fed = seen.find("[fed ");
  if (fed != std::string::npos && std::sscanf(seen.c_str() + fed, "[fed %ld in %lf s]", &count, &total) == 2 && total > 0) {
    timed.rate = static_cast<double>(count) / total;
  }
  return timed;
}


}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--child-window") == 0 || std::strcmp(argv[1], "--child-log") == 0)) {
    // The installer program sees its own options after the mode.
    std::vector<char*> arguments = {argv[0]};
    for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return Child(std::strcmp(argv[1], "--child-window") == 0, static_cast<int>(arguments.size()) - 1, arguments.data());
  }

  QuorvaneBench::TempFolder temp("qvbench-installer-window");
  const std::string media = temp.Path() + "/Media";
  fs::create_directories(media);
  {
    Quorvane::Using::GlobalUse use;
    QuorvaneSample::SampleMedia sample;
    if (!QuorvaneSample::BuildSampleMedia(media, &sample)) {
      std::fprintf(stderr, "the sample media could not be made (oggenc, bsdiff and objcopy are needed)\n");
      return 1;
    }
  }
  const std::string home = temp.Path() + "/Home";
  for (const char* folder : {"/tmp", "/data", "/run"}) fs::create_directories(home + folder);
  const std::string game = temp.Path() + "/Game";
  const auto run = [&](const char* mode) {
    fs::remove_all(game);
    return Time({QuorvaneBench::SelfPath(), mode, "--tomes=" + media, "--destination=" + game, "--errors=" + home + "/messages.log"}, home);
  };

  std::vector<std::pair<double, double>> installs, runs;
  double slowest = 1e30;
  bool failed = false;
  for (int pair = 0; pair < kPairs && !failed; ++pair) {
    Timed ours, reference;
    if (pair % 2 == 0) {
      ours = run("--child-window");
      reference = run("--child-log");
    } else {
      reference = run("--child-log");
      ours = run("--child-window");
    }
    failed = ours.install < 0 || reference.install < 0;
    slowest = std::min({slowest, ours.rate, reference.rate});
    installs.emplace_back(ours.install, reference.install);
    runs.emplace_back(ours.run, reference.run);
  }
  const QuorvaneBench::PairedResult install = QuorvaneBench::Summarise(installs, 1);
  const std::string fed = "at least " + QuorvaneBench::Number(slowest) + " updates/s; " + QuorvaneBench::MachineLoad();
  QuorvaneBench::Report("sample install with the progress window against the message log, 10,000 progress updates/s",
                        {failed ? NAN : install.oursSeconds * 1000, "ms", "ours"},
                        {failed ? NAN : install.referenceSeconds * 1000, "ms", "message log, no windows"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::RatioAtLeast(0.98),
                        install.Note() + "; " + fed, install.medianRatio);
  // The same runs from the install thread's start: the progress window's first showing, which the
  // install thread waits for, is in it.
  const QuorvaneBench::PairedResult whole = QuorvaneBench::Summarise(runs, 1);
  QuorvaneBench::Report("the same with the progress window's first showing, against the message log",
                        {failed ? NAN : whole.oursSeconds * 1000, "ms", "ours"},
                        {failed ? NAN : whole.referenceSeconds * 1000, "ms", "message log, no windows"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::ForScale(), whole.Note(),
                        whole.medianRatio);
  return failed ? 1 : 0;
}
