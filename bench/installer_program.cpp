// The installer program on the sample installation disc, as a process without windows. Figures:
// - start-up to the first pass (the validating pass begins), goal ours <= 150 ms;
// - the same against a bare process that opens the internal archive with ZFileOpenArchive and
//   loads the same XML files into the same tables, goal ours within 3 times of it;
// - a whole install through the program against a process that runs the same script through the
//   application's passes directly, without its start-up, windows or messages (read, validate,
//   calculate, conflicts, preflight, execute, commit, postflight), goal ours within 1.05 times of it.
// - for scale, the process start alone of both programs, which is where most of the difference
//   lies.
// Both sides of each figure are processes started the same way, in alternating pairs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Application/ApplicationServices.h"
#include "Application/InstallPasses.h"
#include "Application/InstallerEngine.h"
#include "Application/InstallerFolders.h"
#include "Application/InstallerOptions.h"
#include "BenchReport.h"
#include "BenchTemp.h"
#include "ChildRun.h"
#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "Operations/FileOperationList.h"
#include "PairedPasses.h"
#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/JobPools.h"
#include "Sample/SampleMedia.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/SymbolTableParser.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptReader/FileListParser.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPairs = 11;
constexpr char kReady[] = "[ready]";

// The start-up's tables from the internal archive, nothing else.
int ReferenceStartup(const std::string& media) {
  Quorvane::Using::GlobalUse use;
  ZFileSetBasePath("/");
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileOpenArchive((media + "/kor-final.VKR").c_str(), 1000, 0, &archive)) return 1;
  const struct {
    SymbolTable* table;
    const char* block;
    int clear;
    const char* name;
  } loads[] = {
      {&GetInstallerLocalization(), "localization", 1, "Localization.xml"},
      {&GetInstallerProductData(), "product_data", 1, "ProductVariant.xml"},
      {&GetInstallerProductData(), "product_data", 0, "ProductData.xml"},
      {&GetPageLocalization(), "localization", 1, "PageLocalization.xml"},
      {&GetPageLocalization(), "product_data", 0, "ProductData.xml"},
      {&GetPageVisuals(), "metrics", 1, "PageVisuals.xml"},
  };
  for (const auto& load : loads) {
    SymbolTableParser parser(load.table, load.block, load.clear);
    if (parser.LoadXMLFromInstallerData(archive, load.name, 0).IsError()) return 1;
  }
  ZFileCloseArchive(archive);
  std::printf("%s\n", kReady);
  std::fflush(stdout);
  return 0;
}

// The script of the disc through the application's passes in this process, with the commit as
// the program makes it.
int ReferenceInstall(const std::string& media, const std::string& game) {
  Quorvane::Using::GlobalUse use;
  const std::string tomes = "--tomes=" + media;
  const char* arguments[] = {"reference", tomes.c_str(), nullptr};
  GetInstallerOptions().Parse(2, arguments);
  InstallerFolders::ComputeStartupFolders(GetInstallerOptions());
  RegisterApplicationServices();
  SetUpJobPools();
  ZFileSetBasePath("/");
  GetInstallerState().InstallPath = ToBackslashes(game.c_str()) + "\\";
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileOpenArchive((media + "/kor-final.VKR").c_str(), 1000, 0, &archive)) return 1;
  FileOperationList list;
  const InstallerStatus load =
      FileListParser::LoadFromArchive(archive, QuorvaneSample::kSampleScriptPath, &list);
  ZFileCloseArchive(archive);
  if (load.IsError()) {
    std::fprintf(stderr, "the script: %s\n", load.text.c_str());
    return 1;
  }
  ConflictManager& manager = GetConflictManager();
  manager.SetJournalPath((game + ".commit-journal").c_str());
  manager.HoldCommitOpen(true);
  const InstallRun run = RunInstallPasses(GetInstallerEngine(), list);
  list.Clear();
  const bool done = run.committed && run.passesDone == kPostflightPass;
  if (!done) std::fprintf(stderr, "%d passes: %s", run.passesDone, run.Texts().c_str());
  return done ? 0 : 1;
}

using Child = QuorvaneBench::PipedChild;

Child Start(const std::vector<std::string>& argv, const std::string& home) {
  return QuorvaneBench::StartPipedChild(argv, home);
}

// Seconds from the start until the marker shows on its output (or, without one, until it ends);
// negative when it failed.
double Time(const std::vector<std::string>& argv, const std::string& home, const char* marker) {
  const auto started = Clock::now();
  Child child = Start(argv, home);
  if (child.pid < 0) return -1;
  std::string seen;
  double at = -1;
  char buffer[4096];
  for (ssize_t got; (got = read(child.out, buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<size_t>(got));
    if (marker != nullptr && at < 0 && seen.find(marker) != std::string::npos) {
      at = std::chrono::duration<double>(Clock::now() - started).count();
    }
  }
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  const double ended = std::chrono::duration<double>(Clock::now() - started).count();
  if (marker == nullptr) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ended : -1;
  return at;
}


}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--reference-exit") == 0) return 0;
  if (argc == 3 && std::strcmp(argv[1], "--reference-startup") == 0) return ReferenceStartup(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--reference-install") == 0) return ReferenceInstall(argv[2], argv[3]);

  QuorvaneBench::TempFolder temp("qvbench-installer");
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
  const std::string program = QV_BENCH_INSTALLER;

  // Start-up: until the validating pass begins; the run goes on to its end.
  std::vector<std::pair<double, double>> startups;
  bool failed = false;
  for (int pair = 0; pair < kPairs && !failed; ++pair) {
    fs::remove_all(game);
    double ours = 0;
    double reference = 0;
    const auto one = [&] {
      ours = Time({program, "--tomes=" + media, "--destination=" + game, "--errors=" + home + "/messages.log"}, home,
                  "[Validating]");
    };
    const auto other = [&] { reference = Time({QuorvaneBench::SelfPath(), "--reference-startup", media}, home, kReady); };
    if (pair % 2 == 0) {
      one();
      other();
    } else {
      other();
      one();
    }
    failed = ours < 0 || reference < 0;
    startups.emplace_back(ours, reference);
  }
  const QuorvaneBench::PairedResult start = QuorvaneBench::Summarise(startups, 1);
  QuorvaneBench::Report("installer start-up to the first pass (sample disc)",
                        {failed ? NAN : start.oursSeconds * 1000, "ms", "ours"},
                        {NAN, "ms", "own goal, no reference"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::OursAtMost(150), "best pass");
  QuorvaneBench::Report("installer start-up against a bare archive open and XML load (processes)",
                        {failed ? NAN : start.oursSeconds * 1000, "ms", "ours"},
                        {start.referenceSeconds * 1000, "ms", "ZFileOpenArchive + XML load"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::RatioAtLeast(1.0 / 3), start.Note(),
                        start.medianRatio);

  // A whole install into a new game folder, each side from the same start.
  std::vector<std::pair<double, double>> installs;
  failed = false;
  for (int pair = 0; pair < kPairs && !failed; ++pair) {
    double ours = 0;
    double reference = 0;
    const auto one = [&] {
      fs::remove_all(game);
      ours = Time({program, "--tomes=" + media, "--destination=" + game, "--errors=" + home + "/messages.log",
                   "--nopatchnotes=1"},
                  home, nullptr);
    };
    const auto other = [&] {
      fs::remove_all(game);
      fs::create_directories(game);
      reference = Time({QuorvaneBench::SelfPath(), "--reference-install", media, game}, home, nullptr);
    };
    if (pair % 2 == 0) {
      one();
      other();
    } else {
      other();
      one();
    }
    failed = ours < 0 || reference < 0;
    installs.emplace_back(ours, reference);
  }
  const QuorvaneBench::PairedResult install = QuorvaneBench::Summarise(installs, 1);
  QuorvaneBench::Report("whole install through the installer program (sample disc)",
                        {failed ? NAN : install.oursSeconds * 1000, "ms", "ours"},
                        {install.referenceSeconds * 1000, "ms", "the application's passes directly (a process)"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::RatioAtLeast(1 / 1.05), install.Note(),
                        install.medianRatio);

  // Where the difference lies: the installer's process start alone (it loads the interface
  // kit's libraries) against this program's, both ending at once.
  std::vector<std::pair<double, double>> starts;
  for (int pair = 0; pair < kPairs; ++pair) {
    const double ours = Time({program, "--help"}, home, nullptr);
    const double reference = Time({QuorvaneBench::SelfPath(), "--reference-exit"}, home, nullptr);
    starts.emplace_back(ours, reference);
  }
  const QuorvaneBench::PairedResult start2 = QuorvaneBench::Summarise(starts, 1);
  QuorvaneBench::Report("process start alone: installer --help against the reference program's",
                        {start2.oursSeconds * 1000, "ms", "ours"},
                        {start2.referenceSeconds * 1000, "ms", "reference program, no work"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::ForScale(), start2.Note(),
                        start2.medianRatio);
  return failed ? 1 : 0;
}
