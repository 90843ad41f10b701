/*
 * Starts real BitTorrent programs as child processes and watches them from outside, through their
 * output lines, their ports or their remote control. A test usually makes the tracker first, since
 * its announce address goes into the metainfo, then the data and metainfo, then allows the info
 * hash and restarts the tracker before peers announce. Constructors here do not throw for a
 * missing tool or a failed start of their own: the tracker and the Transmission peer report it
 * through Available(), the libtorrent peer through a port of 0.
 */
#include "support/SwarmRig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <thread>

#include "Downloader/ResponseInfo.h"
#include "support/PeerSessionRig.h"
#include "support/RandomData.h"

namespace QuorvaneTest {

namespace {

using Clock = std::chrono::steady_clock;

// A completed TCP connect is the whole test; nothing is sent. A refused one gives false, and the
// caller tries again.
bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The limit decides when the last probe may start, not when it must end. A caller passes its own
// probe when the port lies where a loopback connect from this process cannot reach it.
bool WaitAccepting(uint16_t port, std::chrono::seconds limit, const std::function<bool(uint16_t)>& accepts = Accepts) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

// The system's interpreter goes before the one PATH finds, since that other one may lack the
// modules installed for the system.
const char* SystemPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
bool HaveLibtorrent() {
  // A missing interpreter and a missing module both end in a status other than 0, so both read as
  // "not there".
  static const bool have = [] {
    int status = 1;
    RunCommand(std::string(SystemPython()) + " -c 'import libtorrent' 2>/dev/null", &status);
    return status == 0;
  }();
  return have;
}

std::string SupportScript(const char* name) { return std::string(QV_TEST_SOURCE_DIR) + "/support/" + name; }

SwarmProgram::SwarmProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
    : process_(argv, environment) {}

void SwarmProgram::Poll() {
  std::string line;
  // A time of 0 would not read at all.
  while (process_.ReadLine(&line, 1)) lines_.push_back(line);
}

// Lines kept from before the call count too, so waiting twice for one prefix returns the same
// first line. seen moves past checked lines, and the deadline is tested only after the kept lines,
// so a limit of 0 still finds what is already there.
std::string SwarmProgram::WaitFor(const std::string& prefix, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  size_t seen = 0;
  for (;;) {
    for (; seen < lines_.size(); ++seen) {
      if (lines_[seen].compare(0, prefix.size(), prefix) == 0) return lines_[seen];
    }
    if (Clock::now() >= end) return "";
    std::string line;
    if (process_.ReadLine(&line, 50)) lines_.push_back(line);
  }
}

int SwarmProgram::Count(const std::string& prefix) {
  Poll();
  int count = 0;
  for (const std::string& line : lines_) count += line.compare(0, prefix.size(), prefix) == 0;
  return count;
}

// Reads nothing new: it shows only what Poll, Count or WaitFor has taken so far.
std::string SwarmProgram::Transcript() const {
  std::string all;
  for (const std::string& line : lines_) all += line + "\n";
  return all;
}

Opentracker::Opentracker() : Opentracker({}, "127.0.0.1", Accepts) {}

Opentracker::Opentracker(const std::vector<std::string>& launcher, const std::string& address,
                         const std::function<bool(uint16_t)>& accepting)
    : launcher_(launcher), address_(address), accepting_(accepting) {
  // Each early return leaves port_ at 0, which is what Available() tests.
  if (!HaveTool("opentracker")) return;
  // Started as root, opentracker drops to the user nobody before it reads its list, after it
  // changed its root to the folder -d names: the list lives in a folder of its own that others
  // may read, and is named from that folder, so the folders above it (TMPDIR's own, perhaps
  // closed to others) need not be open.
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp writes the folder's real name over the six X's in place, so it needs the string's own
  // buffer.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvtracker-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;
  // mkdtemp makes the folder for its owner alone (0700); the user nobody must be able to enter it.
  chmod(pattern.c_str(), 0755);
  folder_ = pattern;
  const std::string& folder = folder_;
  // A port that was free when asked for can be taken before the tracker binds it, so each try
  // picks a new one and rewrites the configuration. port_ is set only once the tracker answers
  // there.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const uint16_t port = FreeLoopbackPort();
    // Without a list of its own this build refuses every download.
    std::ofstream(folder + "/whitelist") << "";
    chmod((folder + "/whitelist").c_str(), 0644);
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before Launch starts the program that reads it.
    std::ofstream(folder + "/opentracker.conf") << "listen.tcp " << address_ << ":" << port << "\nlisten.udp " << address_
                                                 << ":" << port << "\naccess.whitelist whitelist\n";
    process_ = Launch();
    if (process_->Started() && WaitAccepting(port, std::chrono::seconds(10), accepting_)) port_ = port;
  }
}

// The launcher's words come first, so its program runs and starts opentracker in turn; with an
// empty launcher opentracker is started directly.
std::unique_ptr<ChildProcess> Opentracker::Launch() const {
  std::vector<std::string> argv = launcher_;
  // Relative to -d's folder both as root (its new root) and as another user (its working folder).
  for (const std::string& part : {std::string("/usr/bin/opentracker"), std::string("-d"), folder_, std::string("-f"),
                                  folder_ + "/opentracker.conf"}) {
    argv.push_back(part);
  }
  return std::make_unique<ChildProcess>(argv);
}

// Appending keeps the hashes allowed earlier. The running tracker is not told; Restart starts one
// that reads the longer list.
void Opentracker::Allow(const std::string& infoHashHex) {
  std::ofstream(folder_ + "/whitelist", std::ios::app) << infoHashHex << "\n";
}

Opentracker::~Opentracker() {
  process_.reset();
  if (!folder_.empty()) RunCommand("rm -rf '" + folder_ + "'");
}

// The old process has to be gone before the new one starts, as both bind the same port; assigning
// Launch() straight to process_ would start the new one first. The port stays, so announce
// addresses already written into metainfo remain valid.
bool Opentracker::Restart() {
  const uint16_t port = port_;
  process_.reset();
  process_ = Launch();
  return process_->Started() && WaitAccepting(port, std::chrono::seconds(10), accepting_);
}

std::string Opentracker::AnnounceUrl() const {
  return "http://" + address_ + ":" + std::to_string(port_) + "/announce";
}

LibtorrentPeer::LibtorrentPeer(bool seed, const std::string& torrent, const std::string& folder,
                               const std::vector<uint16_t>& connect, uint64_t uploadLimit)
    : program_([&] {
        // program_ needs its arguments while it is being initialized, hence a lambda called on the
        // spot. Ports 6001 and 6002 become "--connect 6001,6002"; an empty list or a limit of 0
        // leaves its option out.
        std::vector<std::string> argv{SystemPython(), SupportScript("swarm_peer.py"), seed ? "seed" : "leech", torrent, folder};
        if (!connect.empty()) {
          std::string ports;
          for (uint16_t port : connect) {
            if (!ports.empty()) ports += ',';
            ports += std::to_string(port);
          }
          argv.push_back("--connect");
          argv.push_back(ports);
        }
        if (uploadLimit != 0) {
          argv.push_back("--upload-limit");
          argv.push_back(std::to_string(uploadLimit));
        }
        return argv;
      }()) {
  // "port 51413" gives 51413, the 5 being the length of "port ". When no such line comes in time,
  // port_ stays 0.
  const std::string line = program_.WaitFor("port ", std::chrono::seconds(60));
  if (!line.empty()) port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
}

// With DHT, local discovery and peer exchange off, the tracker is the leech's source of peers, so
// a finished download shows that the tracker did its part. A seed time of 0 lets the program end
// once it has the data.
Aria2Leech::Aria2Leech(const std::string& torrent, const std::string& folder)
    : program_({"/usr/bin/aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                "--seed-time=0", "--bt-require-crypto=false", "--check-integrity=true", "--summary-interval=0",
                "--console-log-level=notice", "--listen-port=" + std::to_string(FreeLoopbackPort()),
                "--dir=" + folder, "--bt-tracker-interval=1", torrent}) {}

TransmissionPeer::TransmissionPeer(const std::string& torrent, const std::string& folder, const std::string& home) {
  if (!HaveTool("transmission-daemon") || !HaveTool("transmission-remote")) return;
  rpcPort_ = FreeLoopbackPort();
  peerPort_ = FreeLoopbackPort();
  RunCommand("mkdir -p '" + home + "' '" + folder + "'");
  // -f keeps the daemon in the foreground, so the child process is the daemon itself and ends with
  // daemon_. Both variables point at the given home, away from the user's own settings.
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/transmission-daemon", "-f", "-g", home, "-p", std::to_string(rpcPort_), "-P",
                               std::to_string(peerPort_), "-w", folder, "-T", "--no-dht", "--no-lpd", "--no-utp", "--no-portmap",
                               "-r", "127.0.0.1", "-i", "127.0.0.1", "--no-global-seedratio", "--encryption-tolerated",
                               "-a", "127.0.0.1", "--log-error", "-e", home + "/daemon.log"},
      std::vector<std::string>{"HOME=" + home, "TRANSMISSION_HOME=" + home});
  // The torrent is added through the RPC port, so that port has to answer first.
  if (!daemon_->Started() || !WaitAccepting(rpcPort_, std::chrono::seconds(20))) return;
  Remote({"-a", torrent, "-w", folder});
  available_ = true;
}

TransmissionPeer::~TransmissionPeer() { daemon_.reset(); }

// Single quotes keep spaces in paths together; an argument must not hold a single quote itself.
// Error output is joined in, so callers get the reason for a failure as text.
std::string TransmissionPeer::Remote(const std::vector<std::string>& arguments) {
  std::string command = "transmission-remote 127.0.0.1:" + std::to_string(rpcPort_);
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  return RunCommand(command + " 2>&1");
}

int TransmissionPeer::PercentDone() {
  const std::string listing = Remote({"-t", "1", "-i"});
  const size_t at = listing.find("Percent Done:");
  if (at == std::string::npos) return -1;
  // 13 is the length of "Percent Done:". atoi skips the spaces and stops at the point, so "99.9%"
  // gives 99 and 100 appears only for a whole torrent.
  return std::atoi(listing.c_str() + at + 13);
}

std::string TransmissionPeer::Field(const std::string& label) {
  const std::string listing = Remote({"-t", "1", "-i"});
  // The two leading spaces tie the label to its start, so "Limit" does not match inside "Upload
  // Limit". The 4 below counts them and the ": ", so the value of "Uploaded" begins 12 characters
  // after the match.
  const size_t at = listing.find("  " + label + ": ");
  if (at == std::string::npos) return "";
  const size_t from = at + label.size() + 4;
  // On a last line without a line break the length becomes huge, and substr stops at the end of
  // the text.
  return listing.substr(from, listing.find('\n', from) - from);
}

bool TransmissionPeer::WaitComplete(std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (PercentDone() == 100) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

SwarmFiles MakeSwarmFiles(const TempDir& dir, const std::string& name, size_t size, uint32_t pieceLength,
                          const std::string& tracker, unsigned seed) {
  SwarmFiles files;
  files.seedFolder = dir / "seed";
  files.dataPath = files.seedFolder + "/" + name;
  files.torrent = dir / (name + ".torrent");
  RunCommand("mkdir -p '" + files.seedFolder + "'");
  WriteWholeFile(files.dataPath, RandomBytes(size, seed));
  int status = 1;
  std::string command = std::string(SystemPython()) + " '" + SupportScript("torrent_reference.py") + "' create '" +
                        files.dataPath + "' '" + files.torrent + "' " + std::to_string(pieceLength) + " 1 0 -";
  if (!tracker.empty()) command += " '" + tracker + "'";
  RunCommand(command, &status);
  // An empty torrent path is the sign of failure; the other two paths stay filled in.
  if (status != 0) files.torrent.clear();
  return files;
}

// The 20 hash bytes give 40 digits, high half first: 0xA7 becomes "a7". Metainfo that cannot be
// loaded gives "".
std::string InfoHashHex(const std::string& torrent) {
  Downloader::ResponseInfo info;
  if (!Downloader::LoadResponse(torrent.c_str(), &info)) return "";
  uint8_t hash[20];
  Downloader::ComputeInfoHash(info, hash);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : hash) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string Sha1OfFile(const std::string& path) {
  const std::string out = RunCommand("sha1sum '" + path + "' 2>/dev/null");
  // sha1sum puts the 40 digits first and the file name after them; for an unreadable file it
  // prints nothing there, which gives "".
  return out.size() >= 40 ? out.substr(0, 40) : "";
}

}  // namespace QuorvaneTest
