// The installer program run as a process, as its users run it: an argument vector (never a shell),
// its own temporary, registry and lock folders, its output and exit status; and what a game
// folder holds, entry for entry inside its archives.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Vakra/ZFile.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

extern char** environ;

namespace InstallerProcess {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Where one installer process keeps its own things: TMPDIR (the temporary data folder), the
// registry's folder and the single-instance lock's folder.
struct Home {
  std::string root;
  std::string dataHome;  // the registry's folder; empty: root + "/data"
  std::vector<std::string> Environment() const {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      for (const char* name : {"TMPDIR=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "DISPLAY="}) {
        if (text.rfind(name, 0) == 0) goto skip;
      }
      environment.push_back(text);
    skip:;
    }
    // The interface layer's font set-up keeps its caches for the process's life, as ctest's
    // suppressions say; a test run by hand gets them too.
    if (std::getenv("LSAN_OPTIONS") == nullptr) {
      environment.push_back(std::string("LSAN_OPTIONS=suppressions=") + QV_TEST_SOURCE_DIR +
                            "/../Platform/UI/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0");
    }
    environment.push_back("TMPDIR=" + root + "/tmp");
    environment.push_back("XDG_DATA_HOME=" + (dataHome.empty() ? root + "/data" : dataHome));
    environment.push_back("XDG_RUNTIME_DIR=" + root + "/run");
    return environment;
  }
  void Make() const {
    for (const char* folder : {"/tmp", "/data", "/run"}) fs::create_directories(root + folder);
  }
};

struct Process {
  pid_t pid = -1;
  std::string outPath, errPath;
};

// Starts the installer with the arguments (under the wrapper program, when one is given); standard
// output and error go to files in the home.
inline Process Start(const Home& home, const std::vector<std::string>& arguments, const std::string& tag = "run",
                     const std::vector<std::string>& wrapper = {}) {
  home.Make();
  Process process;
  process.outPath = home.root + "/" + tag + ".out";
  process.errPath = home.root + "/" + tag + ".err";
  std::vector<std::string> environment = home.Environment();
  std::vector<char*> argv, envp;
  std::vector<std::string> copies = wrapper;
  copies.push_back(QV_INSTALLER_PROGRAM);
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(process.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(process.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  process.pid = child;
  return process;
}

// The wait status; a process that outlives the deadline is killed and reported as -1.
inline int Wait(Process& process, int seconds = 120) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(process.pid, &status, WNOHANG);
    if (done == process.pid) return status;
    if (Clock::now() > deadline) {
      kill(process.pid, SIGKILL);
      waitpid(process.pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline bool ExitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }
inline bool Killed(int status) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

struct Result {
  int status = -1;  // the exit status, -1 when it did not exit
  std::string out, err;
  std::string Texts() const { return "exit " + std::to_string(status) + "\nstdout:\n" + out + "\nstderr:\n" + err; }
};

inline Result RunInstaller(const Home& home, const std::vector<std::string>& arguments, const std::string& tag = "run",
                  const std::vector<std::string>& wrapper = {}) {
  Process process = Start(home, arguments, tag, wrapper);
  const int status = Wait(process);
  Result result;
  result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = QuorvaneTest::ReadWholeFile(process.outPath);
  result.err = QuorvaneTest::ReadWholeFile(process.errPath);
  return result;
}

// Starts a run and kills it at a random moment within the length of a whole run. Killed: the wait
// status says so; a run that ended first gives its own (which the caller checks).
inline int KillAtRandomMoment(const Home& home, const std::vector<std::string>& arguments, Clock::duration whole,
                              std::mt19937& pick, std::string* errors = nullptr) {
  Process process = Start(home, arguments, "killed");
  const auto at = std::chrono::duration_cast<std::chrono::microseconds>(whole) * (pick() % 1000) / 1000;
  std::this_thread::sleep_for(at);
  kill(process.pid, SIGKILL);
  const int status = Wait(process);
  if (errors != nullptr) *errors = QuorvaneTest::ReadWholeFile(process.errPath);
  return status;
}

using Tree = QuorvaneTest::FolderTree;

// Every folder, file and link below the root; an archive by its entries. The install log is left
// out: every run adds its own dated entry.
inline Tree Snapshot(const std::string& root) {
  return QuorvaneTest::ReadFolderTree(root, {.linksByTarget = true, .leftOut = "Install Log.html"});
}

inline std::string Differences(const Tree& got, const Tree& wanted) { return QuorvaneTest::FolderTreeDifferences(got, wanted); }

}  // namespace InstallerProcess
