// Network namespaces for tests that need a network of their own: N namespaces, each with one
// interface "eth0" (multicast-capable, an IPv4 address on one subnet), all joined by a bridge that
// lives in a namespace of its own, so nothing of the machine's own network is touched or seen.
// Programs are started inside a namespace through the argument vector Exec gives; multicast goes
// out on "eth0".
//
// Everything is removed by the destructor, after a failed assertion too; every process still
// inside one of the namespaces is killed first. When the test process is killed outright, a
// watchdog it left behind does the same; what is left all the same (the machine restarted) is
// swept the next time a rig is made.
#pragma once

#include <string>
#include <vector>

namespace QuorvaneTest {

class NetNamespaceRig {
 public:
  // Whether this kernel and user may make network namespaces; why not in *why when not.
  static bool Available(std::string* why);

  // Without hostsFiles the namespaces read the machine's own /etc/hosts: no name of the rig
  // resolves through the ordinary resolver, as on a stock machine.
  explicit NetNamespaceRig(int count, bool hostsFiles = true);
  ~NetNamespaceRig();
  NetNamespaceRig(const NetNamespaceRig&) = delete;
  NetNamespaceRig& operator=(const NetNamespaceRig&) = delete;

  // False (with the failing command's output in Error()) when setting up failed.
  bool Ready() const { return ready_; }
  const std::string& Error() const { return error_; }
  int Count() const { return static_cast<int>(names_.size()); }

  // The namespace's name, for "ip netns exec".
  const std::string& Name(int index) const { return names_.at(index); }
  // Its address on the shared subnet (10.77.0.0/16), without prefix length.
  std::string Address(int index) const;
  // Its host name. Programs started through Exec or Run resolve every namespace's host name, plain,
  // with ".local" and with ".local." (as mDNS reports hosts), to its address: each namespace gets
  // a hosts file of its own (unless the rig was made without).
  std::string HostName(int index) const { return "qvhost" + std::to_string(index); }
  // argv run inside namespace index.
  std::vector<std::string> Exec(int index, const std::vector<std::string>& argv) const;
  // A shell command line (built by the test) run inside namespace index; its output.
  std::string Run(int index, const std::string& command, int* status = nullptr) const;

 private:
  std::string TeardownScript() const;
  void StartWatchdog();
  void Teardown();

  std::string prefix_;
  std::string hub_;
  std::vector<std::string> names_;
  bool ready_ = false;
  std::string error_;
  int watchdog_ = -1;  // the pipe whose end without a word makes the watchdog clean up
};

// Moves the calling thread into one namespace of a rig while it lives (threads it starts
// meanwhile stay there), so in-process code meets the rig's network; then back.
class InNamespace {
 public:
  InNamespace(const NetNamespaceRig& rig, int index);
  ~InNamespace();
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool Entered() const { return entered_; }

 private:
  int previous_ = -1;
  bool entered_ = false;
};

}  // namespace QuorvaneTest
