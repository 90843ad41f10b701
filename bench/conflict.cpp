// The conflict manager against the plain system calls it stands for: registering 100,000 existing
// files against an lstat loop over the same paths, and committing 100,000 planned files against
// a rename loop. Prints reference time / our time (higher is better; goals 1/3 and 1/1.5).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "ConflictManager/ConflictManager.h"
#include "BenchTemp.h"
#include "PairedPasses.h"
#include "ScriptModel/InstallerJobController.h"

namespace {

constexpr int kFolders = 100;
// Spread over the folders, this makes 1000 files in each.
constexpr int kFiles = 100000;

// The two lists run in parallel: paths[i] goes to the system calls and keys[i] names the same file
// for the manager.
struct Tree {
  std::string root;
  std::vector<std::string> paths;  // "/" form
  std::vector<std::string> keys;   // "\" form
};

// The trees' folders go when the benchmark ends: each holds 100,000 files.
struct Folders {
  std::vector<std::string> made;
  ~Folders() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    for (const std::string& folder : made) std::filesystem::remove_all(folder, ignored);
  }
};

// Creates the folders and the names but no files; each benchmark puts its own files in place.
Tree MakeTree(const char* name) {
  static Folders folders;
  Tree tree;
  const std::string made = QuorvaneBench::MakeTempFolder("qvbench-conflict");
  folders.made.push_back(made);
  tree.root = std::string(made) + "/" + name;
  for (int folder = 0; folder < kFolders; ++folder) {
    std::filesystem::create_directories(tree.root + "/f" + std::to_string(folder));
  }
  for (int index = 0; index < kFiles; ++index) {
    // Index 12345 becomes "/f45/file12345.dat" below the root, so neighbouring entries lie in
    // different folders.
    tree.paths.push_back(tree.root + "/f" + std::to_string(index % kFolders) + "/file" + std::to_string(index) + ".dat");
    std::string key = tree.paths.back();
    for (char& character : key) {
      if (character == '/') character = '\\';
    }
    tree.keys.push_back(key);
  }
  GetInstallerState().InstallPath = "";
  return tree;
}

// Filled in by the benchmarks and read by main once they have run.
QuorvaneBench::PairedResult gRegister, gCommit;

void Register(benchmark::State& state) {
  // Static, so the tree is built once even if the function is entered again.
  static Tree tree = MakeTree("register");
  // The files have to exist beforehand, since the reference loop fails on the first lstat that
  // finds nothing.
  for (const std::string& path : tree.paths) std::ofstream(path) << "x";
  ConflictManager& manager = GetConflictManager();
  const auto result = QuorvaneBench::RunPaired(
      state, kFiles, [&] { manager.Clear(); },
      [&] {
        for (const std::string& key : tree.keys) {
          if (manager.AddFile(1, key.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).IsError()) return false;
        }
        return true;
      },
      [&] {
        struct stat status;
        for (const std::string& path : tree.paths) {
          if (lstat(path.c_str(), &status) != 0) return false;
        }
        return true;
      });
  gRegister = result;
  // Drops the 100,000 entries so that Commit, which uses the same manager, does not start with
  // them.
  manager.Clear();
}

void Commit(benchmark::State& state) {
  static Tree tree = MakeTree("commit");
  ConflictManager& manager = GetConflictManager();
  // Ours keeps its commit journal, as a run does.
  const std::string journal = tree.root + ".journal";
  manager.SetJournalPath(journal.c_str());
  bool oursNext = true;
  const auto result = QuorvaneBench::RunPaired(
      state, kFiles,
      [&] {
        for (const std::string& path : tree.paths) {
          // Results are ignored because either name may be absent. Clearing both undoes the
          // previous commit, whichever side made it.
          unlink(path.c_str());
          unlink((path + ".temp").c_str());
        }
        manager.Clear();
        // Both sides start from placeholders; ours makes its own through its plan.
        for (const std::string& key : tree.keys) manager.AddFile(1, key.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false);
        InstallerStatusList list;
        // Has to come before either timed side: it leaves the ".temp" files that the reference
        // loop renames.
        manager.CreateAllPasses(list);
        oursNext = !oursNext;
      },
      [&] {
        InstallerStatusList list;
        return manager.ResolveConflicts(list);
      },
      [&] {
        for (const std::string& path : tree.paths) {
          if (rename((path + ".temp").c_str(), path.c_str()) != 0) return false;
        }
        return true;
      });
  gCommit = result;
  manager.Clear();
  manager.SetJournalPath("");
}

BENCHMARK(Register)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
// Five fixed iterations bound the run, as each one needs all 100,000 files prepared again. Manual
// time keeps that preparation out of the reported figure.
BENCHMARK(Commit)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const std::string files = std::to_string(kFiles);
  std::printf("\n");
  QuorvaneBench::ReportPaired("Register " + files + " existing files", gRegister, "lstat loop over the same paths", "ms",
                              1, QuorvaneBench::RatioAtLeast(1.0 / 3));
  // The goal is reference time over ours: if the rename loop takes 200 ms, ours may take up to 300
  // ms.
  QuorvaneBench::ReportPaired("Commit " + files + " planned files, journal kept", gCommit,
                              "rename loop over the same paths", "ms", 1, QuorvaneBench::RatioAtLeast(1 / 1.5));
  return 0;
}
