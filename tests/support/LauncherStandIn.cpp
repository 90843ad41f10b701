/*
 * Runs a Python script as a child process and talks to it through two pipes, writing lines to its
 * standard input and reading event lines from its standard output. The constructor starts the
 * child and waits for its "listening" event, which supplies the port and user id. Output then goes
 * from the pipe into buffered_, is cut into lines, parsed and appended to seen_. Next walks that
 * list with consumed_ as its position, while Count looks at the whole list. The pipe is read only
 * inside Next and Drain, so Count knows nothing newer than their last call.
 */
#include "support/LauncherStandIn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace QuorvaneTest {

namespace {

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string Script() { return std::string(QV_TEST_SOURCE_DIR) + "/support/launcher_standin.py"; }

// Whether every folder on the way to path lets anyone pass.
bool AnyoneMayEnter(std::string path) {
  // Goes from the path itself up through its parents: "/var/tmp" is checked, then "/var", then the
  // empty rest ends the loop. One folder of mode 0700 on the way is enough for false.
  while (!path.empty()) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & S_IXOTH) == 0) return false;
    const size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? "" : path.substr(0, slash);
  }
  return true;
}

// Another user may not reach the source tree: it gets a copy in a folder anyone can read, below
// TMPDIR when anyone may pass through it, else below /tmp.
std::string ReadableCopy(std::string* folder) {
  const char* base = std::getenv("TMPDIR");
  const bool open = base != nullptr && base[0] == '/' && AnyoneMayEnter(base);
  std::string pattern = std::string(open ? base : "/tmp") + "/qv-standin-XXXXXX";
  // mkdtemp puts the real name into pattern in place. If it fails, *folder stays empty, so the
  // destructor has nothing to remove.
  if (mkdtemp(pattern.data()) == nullptr) return Script();
  *folder = pattern;
  const std::string copy = *folder + "/launcher_standin.py";
  std::ifstream in(Script(), std::ios::binary);
  std::ofstream out(copy, std::ios::binary);
  out << in.rdbuf();
  out.close();
  // mkdtemp makes the folder with mode 0700, which would shut the other user out.
  chmod(folder->c_str(), 0755);
  chmod(copy.c_str(), 0644);
  return copy;
}

// "listening port=4711 uid=0" gives the word "listening" and the fields port and uid. Only the
// first '=' splits, so a value may contain more of them but no blanks; a later word without '=' is
// dropped.
StandInEvent ParseEvent(const std::string& line) {
  StandInEvent event;
  std::istringstream words(line);
  words >> event.word;
  std::string field;
  while (words >> field) {
    const size_t equals = field.find('=');
    if (equals != std::string::npos) event.fields[field.substr(0, equals)] = field.substr(equals + 1);
  }
  return event;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const std::string& StandInEvent::operator[](const std::string& key) const {
  // Static, because the caller gets a reference that must outlive the call.
  static const std::string empty;
  auto it = fields.find(key);
  return it == fields.end() ? empty : it->second;
}

// Base 0 takes the base from the prefix, so "0x1F" gives 31 and "010" gives 8. A missing field
// gives 0.
long StandInEvent::Number(const std::string& key) const { return std::strtol((*this)[key].c_str(), nullptr, 0); }

bool LauncherStandIn::CanRunAsOtherUser(std::string* why) {
  if (geteuid() != 0) {
    *why = "the tests do not run as root, so no listener of another user can be started";
    return false;
  }
  if (access("/usr/sbin/runuser", X_OK) != 0 && access("/sbin/runuser", X_OK) != 0) {
    *why = "runuser is missing";
    return false;
  }
  // Being root with runuser installed doesn't prove that the switch works, so it is tried once
  // with a harmless command.
  if (std::system("runuser -u nobody -- true >/dev/null 2>&1") != 0) {
    *why = "runuser cannot switch to user nobody here";
    return false;
  }
  return true;
}

LauncherStandIn::LauncherStandIn(const std::vector<std::string>& arguments, const std::string& asUser) {
  std::vector<std::string> argv;
  if (!asUser.empty()) argv = {"runuser", "-u", asUser, "--"};
  argv.push_back(Python());
  argv.push_back(asUser.empty() ? Script() : ReadableCopy(&copyFolder_));
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // These point into the strings of argv, which must not change from here until the spawn.
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);

  int outPipe[2];
  int inPipe[2];
  // Close-on-exec keeps these ends out of other children. A stray copy of inPipe[1] would keep the
  // script's input open after the destructor closes it. The dup2 copies at 0 and 1 don't inherit
  // the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return;
  if (pipe2(inPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  const int failed = posix_spawnp(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up the child's ends, or reading would never meet end of file once the
  // child is gone.
  close(outPipe[1]);
  close(inPipe[0]);
  out_ = outPipe[0];
  in_ = inPipe[1];
  if (failed != 0) {
    pid_ = -1;
    return;
  }
  StandInEvent listening = Next("listening", 10000);
  port_ = static_cast<int>(listening.Number("port"));
  uid_ = listening.word == "listening" ? listening.Number("uid") : -1;
}

namespace {

// Whether the child ended within timeoutMs.
bool Reaped(pid_t pid, int timeoutMs) {
  const int64_t until = NowMs() + timeoutMs;
  int status = 0;
  // 0 means still running. An error such as no such child also ends the loop and counts as gone.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (NowMs() > until) return false;
    usleep(10000);
  }
  return true;
}

}  // namespace

LauncherStandIn::~LauncherStandIn() {
  // Closing its standard input ends the program; a signal to runuser would cost a grace period.
  if (in_ >= 0) close(in_);
  if (pid_ > 0 && !Reaped(pid_, 3000)) {
    kill(pid_, SIGTERM);
    if (!Reaped(pid_, 3000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) close(out_);
  if (!copyFolder_.empty()) {
    unlink((copyFolder_ + "/launcher_standin.py").c_str());
    rmdir(copyFolder_.c_str());
  }
}

bool LauncherStandIn::Input(const std::string& line) {
  if (in_ < 0 || pid_ <= 0) return false;
  // A program that has gone must not take the test with it: SIGPIPE is held back and dropped.
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  const std::string text = line + "\n";
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t put = write(in_, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) done += static_cast<size_t>(put);
  }
  if (!ok) {
    const timespec none{0, 0};
    // Takes the pending SIGPIPE away before the old mask returns; otherwise it would be delivered
    // at that moment. The zero timeout keeps this from blocking when write failed for another
    // reason.
    sigtimedwait(&pipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void LauncherStandIn::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // The process id may be reused once reaped, so the destructor must not signal or wait for it
  // again. out_ stays open, and lines already written can still be read.
  pid_ = -1;
}

bool LauncherStandIn::ReadLine(std::string* line, int timeoutMs) {
  const int64_t until = NowMs() + timeoutMs;
  for (;;) {
    // The buffer is looked at before the deadline, so complete lines already read are returned
    // even with a timeout of 0.
    const size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      *line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return true;
    }
    const int64_t left = until - NowMs();
    if (out_ < 0 || left <= 0) return false;
    pollfd entry{out_, POLLIN, 0};
    // A timeout or an interrupting signal goes back to the top, where the time left is worked out
    // again.
    if (poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(out_, chunk, sizeof chunk);
    if (got <= 0) {
      close(out_);
      out_ = -1;
      return false;
    }
    buffered_.append(chunk, static_cast<size_t>(got));
  }
}

StandInEvent LauncherStandIn::Next(const std::string& word, int timeoutMs) {
  const int64_t until = NowMs() + timeoutMs;
  for (;;) {
    while (consumed_ < seen_.size()) {
      // Events passed over are used up too: with a, b, c in the list, Next("b") moves past a, and
      // a later Next("a") waits for a new one. Count still includes them.
      const StandInEvent& event = seen_[consumed_++];
      if (word.empty() || event.word == word) return event;
    }
    std::string line;
    const int64_t left = until - NowMs();
    if (left < 0 || !ReadLine(&line, static_cast<int>(left))) return StandInEvent{"none", {}};
    seen_.push_back(ParseEvent(line));
  }
}

// Reads until the time is up or the output ends, without moving consumed_, so Next can still
// return what was gathered here.
void LauncherStandIn::Drain(int timeoutMs) {
  std::string line;
  const int64_t until = NowMs() + timeoutMs;
  while (ReadLine(&line, static_cast<int>(std::max<int64_t>(0, until - NowMs())))) seen_.push_back(ParseEvent(line));
}

size_t LauncherStandIn::Count(const std::string& word) const {
  size_t n = 0;
  for (const StandInEvent& event : seen_) n += event.word == word;
  return n;
}

}  // namespace QuorvaneTest
