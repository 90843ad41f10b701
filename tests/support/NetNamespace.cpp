#include "support/NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/TempDir.h"

extern char** environ;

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

NetNamespaceRig::NetNamespaceRig(int count, bool hostsFiles) {
  static std::atomic<int> serial{0};
  SweepStale();
  prefix_ = std::string(kPrefix) + std::to_string(getpid()) + "-" + std::to_string(serial++);
  hub_ = prefix_ + "h";
  for (int i = 0; i < count; ++i) names_.push_back(prefix_ + "n" + std::to_string(i));
  StartWatchdog();
  // Each "ip" run waits on the kernel, which makes and removes namespaces slowly one by one: the
  // work goes in batches, one for all namespaces and cables, one for the bridge, one for each
  // namespace's own interfaces.
  std::string all = "netns add " + hub_ + "\n";
  for (const std::string& ns : names_) all += "netns add " + ns + "\n";
  std::string bridge =
      "link set lo up\nlink add br0 type bridge mcast_snooping 0 stp_state 0 forward_delay 0\nlink set br0 up\n";
  std::string script = "set -e\n";
  std::string inside;
  for (int i = 0; i < count; ++i) {
    const std::string& ns = names_[i];
    std::string port = "v";  // appended: a Release build's overlap warning misreads "v" + number
    port += std::to_string(i);
    all += "link add " + port + " netns " + hub_ + " type veth peer name eth0 netns " + ns + "\n";
    bridge += "link set " + port + " master br0 up\n";
    inside += "ip -n " + ns + " -batch - <<'EOF'\nlink set lo up\naddr add " + Address(i) +
              "/16 dev eth0\nlink set eth0 multicast on up\nroute add 224.0.0.0/4 dev eth0\nEOF\n";
  }
  script += "ip -batch - <<'EOF'\n" + all + "EOF\nip -n " + hub_ + " -batch - <<'EOF'\n" + bridge + "EOF\n" + inside;
  // "ip netns exec" puts /etc/netns/<name>/hosts in place of /etc/hosts.
  std::string hosts = "127.0.0.1 localhost\n";
  for (int i = 0; i < count; ++i)
    hosts += Address(i) + " " + HostName(i) + ".local. " + HostName(i) + ".local " + HostName(i) + "\n";
  bool written = true;
  for (const std::string& ns : hostsFiles ? names_ : std::vector<std::string>()) {
    const std::string folder = "/etc/netns/" + ns;
    written = written && (mkdir("/etc/netns", 0755) == 0 || errno == EEXIST) &&
              (mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST);
    if (written) WriteWholeFile(folder + "/hosts", hosts);
  }
  if (!written) {
    error_ = std::string("cannot make the namespaces' hosts files: ") + std::strerror(errno);
    return;
  }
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

std::string NetNamespaceRig::TeardownScript() const {
  std::vector<std::string> all = names_;
  all.push_back(hub_);
  // Processes keep a namespace's interfaces alive after its name is gone: end them first.
  std::string script = "for ns in";
  for (const std::string& name : all) script += " " + name;
  script += "; do for p in $(ip netns pids $ns 2>/dev/null); do kill -9 $p 2>/dev/null; done; done\n";
  script += "ip -force -batch - >/dev/null 2>&1 <<'EOF'\n";
  for (const std::string& name : all) script += "netns delete " + name + "\n";
  script += "EOF\nrm -rf";
  for (const std::string& name : all) script += " /etc/netns/" + name;
  return script + "\nrmdir /etc/netns 2>/dev/null\nexit 0\n";
}

void NetNamespaceRig::StartWatchdog() {
  // A shell in a session of its own waits for a word on a pipe that only this process can write:
  // when the pipe ends without it (this process was killed, however), the shell removes the
  // namespaces and their hosts files itself. It starts another shell in the background and ends,
  // so that nothing that kills this process's children finds it.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const std::string watch = "(trap '' HUP INT TERM; read -r word <&3; [ \"$word\" = done ] || {\n" + TeardownScript() + "}) &\n";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 3);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string shell = "/bin/sh", flag = "-c", text = watch;
  char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ) == 0) {
    waitpid(pid, nullptr, 0);
    watchdog_ = ends[1];
  } else {
    close(ends[1]);
  }
  close(ends[0]);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

void NetNamespaceRig::Teardown() {
  if (!names_.empty()) {
    const TempDir scratch;
    const std::string path = scratch / "teardown.sh";
    WriteWholeFile(path, TeardownScript());
    RunCommand("sh '" + path + "' 2>&1");
  }
  names_.clear();
  if (watchdog_ >= 0) {
    (void)!write(watchdog_, "done\n", 5);
    close(watchdog_);
    watchdog_ = -1;
  }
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
