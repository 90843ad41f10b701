#include "support/MdnsResponder.h"

#include <chrono>
#include <thread>

#include "support/TempDir.h"

namespace QuorvaneTest {

namespace {

// A system-type bus that lets anyone own and call anything: it serves one test only.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>@LISTEN@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";

}  // namespace

bool MdnsResponder::Installed() { return HaveTool("dbus-daemon") && HaveTool("avahi-daemon"); }

MdnsResponder::MdnsResponder(const NetNamespaceRig& rig, int index, const std::string& folder,
                             const std::string& hostName) {
  const std::string socket = folder + "/bus-" + std::to_string(index);
  busAddress_ = "unix:path=" + socket;
  std::string busConfig = kBusConfig;
  busConfig.replace(busConfig.find("@LISTEN@"), 8, busAddress_);
  const std::string busFile = folder + "/bus-" + std::to_string(index) + ".conf";
  WriteWholeFile(busFile, busConfig);
  const std::string avahiFile = folder + "/avahi-" + std::to_string(index) + ".conf";
  WriteWholeFile(avahiFile, "[server]\nhost-name=" + (hostName.empty() ? rig.HostName(index) : hostName) +
                                "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=eth0\nenable-dbus=yes\n"
                                "ratelimit-burst=1000\n[wide-area]\nenable-wide-area=no\n"
                                "[publish]\npublish-hinfo=no\npublish-workstation=no\n");

  // Its complaint about the descriptor limit goes to the pipe with the address, not to the test's output.
  bus_ = std::make_unique<ChildProcess>(rig.Exec(
      index, {"sh", "-c", "exec dbus-daemon --nofork --nopidfile --print-address --config-file=" + busFile + " 2>&1"}));
  std::string line;
  bool listening = false;
  while (bus_->Started() && !listening && bus_->ReadLine(&line, 10000)) listening = line.rfind("unix:", 0) == 0;
  if (!listening) {
    error_ = "the message bus did not start";
    return;
  }
  // The daemon keeps its pid file and socket in a folder of its own: a private /run for each.
  const std::string command = "mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon && exec avahi-daemon --no-drop-root "
                              "--no-chroot --no-proc-title --no-rlimits -f " +
                              avahiFile + " 2>&1";
  daemon_ = std::make_unique<ChildProcess>(rig.Exec(index, {"unshare", "-m", "sh", "-c", command}),
                                           std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_});
  // "Server startup complete." comes once the daemon is on the bus and probing its name.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string transcript;
  while (std::chrono::steady_clock::now() < until) {
    if (!daemon_->ReadLine(&line, 500)) {
      if (daemon_->Wait(0) >= 0) break;
      continue;
    }
    transcript += line + "\n";
    if (line.find("Server startup complete") != std::string::npos) {
      ready_ = true;
      return;
    }
  }
  error_ = "the mDNS daemon did not start:\n" + transcript;
}

MdnsResponder::~MdnsResponder() {
  daemon_.reset();
  bus_.reset();
}

std::vector<std::string> MdnsResponder::Environment() const {
  return {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_, "AVAHI_COMPAT_NOWARN=1"};
}

}  // namespace QuorvaneTest
