// The swarm tests' outside programs on loopback, each started by the test and ended with it:
// opentracker as the tracker, libtorrent (tests/support/swarm_peer.py), Transmission and aria2c as
// peers, and the files and metainfo they share. Everything lives in the test's temporary folder
// (under TMPDIR) and every wait has a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace QuorvaneTest {

// A peer program with its output lines kept.
class SwarmProgram {
 public:
  SwarmProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
  bool Started() const { return process_.Started(); }
  pid_t Pid() const { return process_.Pid(); }
  // The first line starting with prefix, waiting up to the limit; "" when none came.
  std::string WaitFor(const std::string& prefix, std::chrono::seconds limit);
  // Takes what arrived so far without waiting.
  void Poll();
  int Count(const std::string& prefix);
  const std::vector<std::string>& Lines() const { return lines_; }
  std::string Transcript() const;
  // Asks it to end (TERM) without waiting; its destructor then waits.
  void Terminate() { process_.Terminate(); }

 private:
  ChildProcess process_;
  std::vector<std::string> lines_;
};

// This build of opentracker serves only the downloads on its list: Allow each, then Restart.
class Opentracker {
 public:
  Opentracker();
  // One in a network of the test's own: started through launcher (the front of its argument
  // vector, a namespace's "ip netns exec <name>" say) and listening on address; accepting(port)
  // tells whether it answers there yet.
  Opentracker(const std::vector<std::string>& launcher, const std::string& address,
              const std::function<bool(uint16_t)>& accepting);
  ~Opentracker();
  Opentracker(const Opentracker&) = delete;
  Opentracker& operator=(const Opentracker&) = delete;
  bool Available() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  std::string AnnounceUrl() const;
  void Allow(const std::string& infoHashHex);
  bool Restart();

 private:
  std::unique_ptr<ChildProcess> Launch() const;

  std::vector<std::string> launcher_;
  std::string address_ = "127.0.0.1";
  std::function<bool(uint16_t)> accepting_;
  std::string folder_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// A libtorrent seed or leech; "port N" read before the constructor returns.
class LibtorrentPeer {
 public:
  LibtorrentPeer(bool seed, const std::string& torrent, const std::string& folder, const std::vector<uint16_t>& connect = {},
                 uint64_t uploadLimit = 0);
  uint16_t Port() const { return port_; }
  SwarmProgram& Program() { return program_; }

 private:
  SwarmProgram program_;
  uint16_t port_ = 0;
};

// aria2c fetching the metainfo's download into the folder through the metainfo's tracker.
class Aria2Leech {
 public:
  Aria2Leech(const std::string& torrent, const std::string& folder);
  SwarmProgram& Program() { return program_; }

 private:
  SwarmProgram program_;
};

// transmission-daemon with a folder of its own, driven through transmission-remote.
class TransmissionPeer {
 public:
  // Seeds (folder holds the data) or fetches into the folder; peers are added by Connect.
  TransmissionPeer(const std::string& torrent, const std::string& folder, const std::string& home);
  ~TransmissionPeer();
  bool Available() const { return available_; }
  uint16_t PeerPort() const { return peerPort_; }
  // The remote's percent done of the first torrent; -1 when it cannot be read.
  int PercentDone();
  // Waits until the torrent is whole (a seed has checked its data); false at the limit.
  bool WaitComplete(std::chrono::seconds limit);
  // A field of the remote's listing of the first torrent ("Uploaded" say), as it writes it; ""
  // when it has none.
  std::string Field(const std::string& label);

 private:
  std::string Remote(const std::vector<std::string>& arguments);

  bool available_ = false;
  uint16_t rpcPort_ = 0;
  uint16_t peerPort_ = 0;
  std::unique_ptr<ChildProcess> daemon_;
};

struct SwarmFiles {
  std::string torrent;     // the metainfo file
  std::string seedFolder;  // holds the data as <name>
  std::string dataPath;    // the data file
};

// A file of size random bytes named name in dir/seed, and its metainfo (libtorrent makes it)
// with the tracker (or none for "") and the web seed (none for "").
SwarmFiles MakeSwarmFiles(const TempDir& dir, const std::string& name, size_t size, uint32_t pieceLength,
                          const std::string& tracker, unsigned seed = 1);
std::string Sha1OfFile(const std::string& path);
// The download's info hash in lower-case hexadecimal, as our metainfo reader computes it.
std::string InfoHashHex(const std::string& torrent);
const char* SystemPython();
// True when the system's Python has the libtorrent module (asked once per process).
bool HaveLibtorrent();
std::string SupportScript(const char* name);

}  // namespace QuorvaneTest
