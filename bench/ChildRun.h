// Runs a benchmark's side as a process of its own, from start to exit: its wall time and its peak
// resident size.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace QuorvaneBench {

// This program's own path, for a benchmark that runs its sides as children of itself; empty when
// it cannot be read.
inline std::string SelfPath() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

struct ChildOutcome {
  double seconds = -1;
  double peakMiB = -1;
};

// Runs argv as a child until it exits; its time and its peak resident size.
inline ChildOutcome RunChild(const std::vector<std::string>& argv, char** environment, int timeoutSeconds) {
  const auto start = std::chrono::steady_clock::now();
  // Spawned without copying our address space, so that its peak resident size is its own.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environment) != 0) return {};
  if (pid < 0) return {};
  int status = 0;
  // The peak resident size as the kernel keeps it for the program, read while it runs.
  double peakKiB = -1;
  const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
  for (;;) {
    std::FILE* file = std::fopen(statusPath.c_str(), "r");
    if (file != nullptr) {
      char line[256];
      while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) peakKiB = std::max(peakKiB, std::atof(line + 6));
      }
      std::fclose(file);
    }
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(timeoutSeconds)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return {};
    }
    usleep(2000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), peakKiB / 1024.0};
}

// A program started with its standard output on a pipe (its errors dropped), its per-user folders
// (TMPDIR, XDG data and runtime) below home and no display.
struct PipedChild {
  pid_t pid = -1;
  int out = -1;
};

inline PipedChild StartPipedChild(const std::vector<std::string>& argv, const std::string& home) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    setenv("TMPDIR", (home + "/tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    unsetenv("DISPLAY");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

}  // namespace QuorvaneBench
