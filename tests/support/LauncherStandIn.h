// Starts tests/support/launcher_standin.py on a free loopback port and reads what it reports:
// one event per line, a word and key=value fields. Optionally as another user (root only).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace QuorvaneTest {

struct StandInEvent {
  std::string word;  // "listening", "hello", "message", "command", "refused", "closed", ...
  std::map<std::string, std::string> fields;
  const std::string& operator[](const std::string& key) const;
  long Number(const std::string& key) const;
};

class LauncherStandIn {
 public:
  // arguments go to the program after its own name; asUser, when not empty, runs it through
  // runuser as that user.
  explicit LauncherStandIn(const std::vector<std::string>& arguments = {}, const std::string& asUser = "");
  ~LauncherStandIn();
  LauncherStandIn(const LauncherStandIn&) = delete;
  LauncherStandIn& operator=(const LauncherStandIn&) = delete;

  // 0 when it did not start listening within a few seconds.
  int Port() const { return port_; }
  long Uid() const { return uid_; }

  // The next event with this word, waiting at most timeoutMs; word "" for any. An event with
  // word "none" on time-out. Events skipped on the way stay in Seen().
  StandInEvent Next(const std::string& word, int timeoutMs);
  // Reads whatever arrives within timeoutMs.
  void Drain(int timeoutMs);
  const std::vector<StandInEvent>& Seen() const { return seen_; }
  size_t Count(const std::string& word) const;

  // A line of input for the connection it serves (see the script's INPUT), such as "push 0x8002":
  // messages the launcher sends on its own. False when the program is gone.
  bool Input(const std::string& line);
  // Ends the program at once, as a launcher that crashes: its connections close without a word.
  void Kill();

  // Whether the machine lets a test run a program as another user (root with runuser).
  static bool CanRunAsOtherUser(std::string* why);

 private:
  bool ReadLine(std::string* line, int timeoutMs);

  pid_t pid_ = -1;
  int out_ = -1;  // the program's standard output
  int in_ = -1;   // its standard input: closing it ends the program
  std::string buffered_;
  std::vector<StandInEvent> seen_;
  size_t consumed_ = 0;  // events of seen_ already handed out by Next
  int port_ = 0;
  long uid_ = -1;
  std::string copyFolder_;  // the script's copy for another user, removed at the end
};

}  // namespace QuorvaneTest
