#include "support/NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "support/TempDir.h"

namespace QuorvaneTest {

namespace {

constexpr char kPrefix[] = "qvns";

bool ProcessAlive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

void KillAndDelete(const std::string& name) {
  // Processes keep a namespace's interfaces alive after its name is gone: end them first.
  RunCommand("for p in $(ip netns pids " + name + " 2>/dev/null); do kill -9 $p 2>/dev/null; done; ip netns delete " +
             name + " 2>/dev/null; rm -rf /etc/netns/" + name + "; rmdir /etc/netns 2>/dev/null");
}

// Namespaces are named qvns<pid>-<n>: those of a test process that no longer runs are removed.
void SweepStale() {
  std::istringstream list(RunCommand("ip netns list 2>/dev/null"));
  std::string line;
  while (std::getline(list, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind(kPrefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + sizeof(kPrefix) - 1, nullptr, 10);
    if (!ProcessAlive(pid)) KillAndDelete(name);
  }
}

}  // namespace

bool NetNamespaceRig::Available(std::string* why) {
  static int known = -1;
  static std::string reason;
  if (known < 0) {
    if (geteuid() != 0) {
      reason = "network namespaces need root";
    } else if (!HaveTool("ip")) {
      reason = "the ip tool (iproute2) is missing";
    } else {
      const std::string probe = std::string(kPrefix) + std::to_string(getpid()) + "-probe";
      int status = 0;
      const std::string out = RunCommand("ip netns add " + probe + " 2>&1 && ip -n " + probe +
                                             " link add p0 type veth peer name p1 2>&1 && ip -n " + probe +
                                             " link add b0 type bridge 2>&1",
                                         &status);
      KillAndDelete(probe);
      if (status != 0) reason = "this kernel refuses network namespaces, veth or bridges: " + out;
    }
    known = reason.empty() ? 1 : 0;
  }
  if (why != nullptr) *why = reason;
  return known == 1;
}

NetNamespaceRig::NetNamespaceRig(int count) {
  static std::atomic<int> serial{0};
  SweepStale();
  prefix_ = std::string(kPrefix) + std::to_string(getpid()) + "-" + std::to_string(serial++);
  hub_ = prefix_ + "h";
  std::string script = "set -e\nip netns add " + hub_ + "\nip -n " + hub_ + " link set lo up\nip -n " + hub_ +
                       " link add br0 type bridge mcast_snooping 0 stp_state 0 forward_delay 0\nip -n " + hub_ +
                       " link set br0 up\n";
  for (int i = 0; i < count; ++i) {
    names_.push_back(prefix_ + "n" + std::to_string(i));
    const std::string& ns = names_.back();
    const std::string port = "v" + std::to_string(i);
    script += "ip netns add " + ns + "\nip -n " + ns + " link set lo up\nip -n " + hub_ + " link add " + port +
              " type veth peer name eth0 netns " + ns + "\nip -n " + hub_ + " link set " + port +
              " master br0 up\nip -n " + ns + " addr add " + Address(i) + "/16 dev eth0\nip -n " + ns +
              " link set eth0 multicast on up\nip -n " + ns + " route add 224.0.0.0/4 dev eth0\n";
  }
  // "ip netns exec" puts /etc/netns/<name>/hosts in place of /etc/hosts.
  std::string hosts = "127.0.0.1 localhost\n";
  for (int i = 0; i < count; ++i)
    hosts += Address(i) + " " + HostName(i) + ".local. " + HostName(i) + ".local " + HostName(i) + "\n";
  for (const std::string& ns : names_)
    script += "mkdir -p /etc/netns/" + ns + "\ncat > /etc/netns/" + ns + "/hosts <<'EOF'\n" + hosts + "EOF\n";
  // Many namespaces make a script longer than one argument may be: the shell reads it from a file.
  const TempDir scratch;
  const std::string path = scratch / "setup.sh";
  WriteWholeFile(path, script);
  int status = 0;
  error_ = RunCommand("sh '" + path + "' 2>&1", &status);
  ready_ = status == 0;
  if (ready_) error_.clear();
}

NetNamespaceRig::~NetNamespaceRig() { Teardown(); }

void NetNamespaceRig::Teardown() {
  for (const std::string& name : names_) KillAndDelete(name);
  KillAndDelete(hub_);
  names_.clear();
}

std::string NetNamespaceRig::Address(int index) const {
  return "10.77." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
}

std::vector<std::string> NetNamespaceRig::Exec(int index, const std::vector<std::string>& argv) const {
  std::vector<std::string> full = {"ip", "netns", "exec", Name(index)};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

std::string NetNamespaceRig::Run(int index, const std::string& command, int* status) const {
  std::string quoted;
  for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return RunCommand("ip netns exec " + Name(index) + " sh -c '" + quoted + "'", status);
}

InNamespace::InNamespace(const NetNamespaceRig& rig, int index) {
  previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = open(("/run/netns/" + rig.Name(index)).c_str(), O_RDONLY | O_CLOEXEC);
  entered_ = previous_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

InNamespace::~InNamespace() {
  if (entered_) (void)!setns(previous_, CLONE_NEWNET);
  if (previous_ >= 0) close(previous_);
}

}  // namespace QuorvaneTest
