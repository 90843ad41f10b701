/*
 * Runs a program with its standard output on a pipe that the test reads line by line. The
 * constructor starts it and keeps its pid and the pipe's read end. ReadLine buffers output until
 * it holds a line feed, and Wait polls for the exit and remembers the status. The destructor uses
 * Wait to learn whether the child still has to be ended.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace QuorvaneTest {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  if (argv.empty()) return;
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  // The environment given wins over the test's own for the same names.
  std::vector<std::string> env = environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* equals = std::strchr(*e, '=');
    const std::string name(*e, equals != nullptr ? static_cast<size_t>(equals - *e) : std::strlen(*e));
    bool overridden = false;
    // The "=" keeps a name from matching a longer one that starts with it: a given "PATHS=x" does
    // not displace PATH.
    for (const std::string& given : environment) overridden = overridden || given.rfind(name + "=", 0) == 0;
    if (!overridden) env.emplace_back(*e);
  }
  std::vector<char*> envPointers;
  for (std::string& e : env) envPointers.push_back(e.data());
  envPointers.push_back(nullptr);

  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  const int failed = posix_spawnp(&pid_, pointers[0], &actions, nullptr, pointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // Without this the parent would hold the write end open itself, and read would never report the
  // end of the output.
  close(outPipe[1]);
  out_ = outPipe[0];
  if (failed != 0) pid_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && Wait(0) < 0) {
    kill(pid_, SIGTERM);
    if (Wait(3000) < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

void ChildProcess::Terminate() {
  if (pid_ > 0 && Wait(0) < 0) kill(pid_, SIGTERM);
}

bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
  const int64_t until = NowMs() + timeoutMs;
  for (;;) {
    const size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      *line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return true;
    }
    const int64_t left = until - NowMs();
    if (out_ < 0 || left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[512];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    // Text after the last line feed stays in the buffer and is not reported as a line.
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

int ChildProcess::Wait(int timeoutMs) {
  // A child can be reaped once, so later calls answer from the stored status.
  if (status_ >= 0 || pid_ <= 0) return status_;
  const int64_t until = NowMs() + timeoutMs;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A death by signal is told as a shell does: SIGTERM, 15, gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      return status_;
    }
    if (NowMs() >= until) return -1;
    usleep(10000);
  }
}

}  // namespace QuorvaneTest
