// A program started by a test with an argument vector (never a shell), extra environment
// variables, and its standard output read line by line. Ended (TERM, then KILL) when it goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace QuorvaneTest {

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The next line of its standard output (without the line feed); false on time-out or its end.
  bool ReadLine(std::string* line, int timeoutMs);
  // Its exit status once it ended within timeoutMs, else -1.
  int Wait(int timeoutMs);
  // Sends TERM without waiting, so that many children can be ended at once before their waits.
  void Terminate();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
  int status_ = -1;
};

}  // namespace QuorvaneTest
