/*
 * Turns one namespace of the rig into a home router that runs miniupnpd. The constructor builds it
 * in a fixed order: the WAN link, the nftables chains, the configuration, then the daemon, whose
 * output it reads until the HTTP port is announced. ready_ is set only at that point; on the other
 * ways out error_ holds the output of the step that failed.
 */
#include "support/UpnpGateway.h"

#include <chrono>

#include "support/TempDir.h"

namespace QuorvaneTest {

bool UpnpGateway::Installed() { return HaveTool("miniupnpd") && HaveTool("nft"); }

UpnpGateway::UpnpGateway(const NetNamespaceRig& rig, int index, const std::string& folder,
                         const UpnpGatewayIdentity& identity) {
  int status = 0;
  // The WAN side needs an address that does not look private, or the daemon refuses to map.
  error_ = rig.Run(index,
                   "ip link add wan0 type veth peer name wan1 && ip addr add 45.77.0.7/24 dev wan0 && "
                   "ip link set wan0 up && ip link set wan1 up 2>&1",
                   &status);
  if (status != 0) return;
  // The tables and chains the daemon writes its forwarding rules into; answers of a mapped
  // connection go back out as on any home router.
  const std::string rules = folder + "/miniupnpd-" + std::to_string(index) + ".nft";
  // The forward policy is drop, so a new connection from outside passes only through a rule the
  // daemon has put into its chain. These chains have to exist before the daemon starts.
  WriteWholeFile(rules,
                 "table inet filter {\n"
                 "  chain forward { type filter hook forward priority 0; policy drop; ct state established,related accept; "
                 "jump miniupnpd; }\n"
                 "  chain miniupnpd { }\n"
                 "  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
                 "  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }\n"
                 "  chain prerouting_miniupnpd { }\n"
                 "  chain postrouting_miniupnpd { }\n"
                 "}\n");
  error_ = rig.Run(index, "nft -f " + rules + " 2>&1", &status);
  if (status != 0) return;
  const std::string config = folder + "/miniupnpd-" + std::to_string(index) + ".conf";
  WriteWholeFile(config, "ext_ifname=wan0\nlistening_ip=eth0\nhttp_port=0\nenable_natpmp=no\nenable_upnp=yes\n"
                         "secure_mode=no\nsystem_uptime=no\nforce_igd_desc_v1=yes\n"
                         "upnp_table_name=filter\nupnp_nat_table_name=filter\nupnp_forward_chain=miniupnpd\n"
                         "upnp_nat_chain=prerouting_miniupnpd\nupnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                         "lease_file=" + folder + "/miniupnpd-" + std::to_string(index) + ".leases\n"
                         "friendly_name=Test Gateway\nmanufacturer_name=" + identity.manufacturer +
                         "\nmanufacturer_url=" + identity.manufacturerUrl + "\nmodel_name=" + identity.modelName +
                         "\nmodel_number=" + identity.modelNumber +
                         "\nuuid=1f6a7ca1-f459-415a-aa3b-6f7c916c7399\n"
                         "deny 0-65535 0.0.0.0/0 7000\nallow 1024-65535 10.77.0.0/16 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n");
  // exec puts the daemon in the shell's place, so ending the child ends the daemon itself. Its
  // error output is joined in because the wait below reads its log.
  daemon_ = std::make_unique<ChildProcess>(
      rig.Exec(index, {"sh", "-c", "exec miniupnpd -d -f " + config + " -P " + folder + "/miniupnpd.pid 2>&1"}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string line, transcript;
  while (std::chrono::steady_clock::now() < until) {
    if (!daemon_->ReadLine(&line, 500)) {
      // A daemon that has already ended stops the wait at once instead of using up the 15 seconds.
      if (daemon_->Wait(0) >= 0) break;
      continue;
    }
    transcript += line + "\n";
    if (line.find("HTTP listening on port") != std::string::npos) {
      ready_ = true;
      error_.clear();
      return;
    }
  }
  error_ = "miniupnpd did not start:\n" + transcript;
}

UpnpGateway::~UpnpGateway() { daemon_.reset(); }

// Adds the lines that came since the last call and returns all gathered so far. Lines read while
// waiting for the start are not among them.
std::string UpnpGateway::Log() {
  std::string line;
  while (daemon_ != nullptr && daemon_->ReadLine(&line, 100)) log_ += line + "\n";
  return log_;
}

}  // namespace QuorvaneTest
