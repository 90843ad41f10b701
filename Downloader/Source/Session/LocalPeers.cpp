// Local-network discovery of a session: its own service "QVDN<key>-<peer id in hex>" of type
// "_qvdn._tcp", and the services of other engines on the same download, whose peers go to the
// front of the peer queue.
#include <cstdlib>
#include <cstring>

#include "Downloader/BTSession.h"
#include "Downloader/TextUtil.h"
#include "Session/BTSessionParts.h"

namespace Downloader {

using Quorvane::STL::String;
using Quorvane::Thread::ScopedLock;

namespace {

constexpr const char* kServiceType = "_qvdn._tcp";
constexpr const char* kServicePrefix = "QVDN";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The discovery handler is a plain function pointer, so the session travels through the user
// pointer that Browse sets.
void LocalPeerThunk(const char* serviceName, const char* host, int32_t port, bool added, void* user) {
  static_cast<BTSession*>(user)->OnLocalPeer(serviceName, host, port, added);
}

}  // namespace

// Takes a name apart strictly and writes the outputs only on success, so a caller's values survive
// a refusal. "QVDN42-4142" gives key 42 and the two-byte peer id "AB". The length of the id is not
// checked here beyond being even and not empty.
bool ParseLocalServiceName(const char* name, uint32_t* key, String* peerId) {
  if (name == nullptr || std::strncmp(name, kServicePrefix, 4) != 0) return false;
  const char* cursor = name + 4;
  if (*cursor < '0' || *cursor > '9') return false;
  uint64_t number = 0;
  while (*cursor >= '0' && *cursor <= '9') {
    number = number * 10 + static_cast<uint64_t>(*cursor - '0');
    // Checking after each digit keeps the number within 32 bits before the next multiplication, so
    // the 64-bit value cannot overflow however many digits follow. 4294967295 passes, 4294967296
    // does not.
    if (number > 0xFFFFFFFFull) return false;
    ++cursor;
  }
  if (*cursor != '-') return false;
  ++cursor;
  const size_t length = std::strlen(cursor);
  if (length == 0 || length % 2 != 0) return false;
  String bytes;
  for (size_t i = 0; i < length; i += 2) {
    const int high = HexDigit(cursor[i]), low = HexDigit(cursor[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  *key = static_cast<uint32_t>(number);
  *peerId = bytes;
  return true;
}

// Starts discovery afresh; the old object is destroyed before the new one is made. When discovery
// is switched off by parameter the object still exists, which is why DiscoveryEnabled tests the
// parameter as well as the pointer.
bool BTSession::RegisterLocalPeer() {
  Parts& parts = *parts_;
  parts.discovery.reset();
  parts.discovery = std::make_unique<LocalDiscovery>();
  if (params_->dontUseBonjour) return false;
  char name[128];
  const String id = BytesToHex(peerId_, sizeof peerId_);
  std::snprintf(name, sizeof name, "%s%u-%s", kServicePrefix, infoHashKey_, id.c_str());
  peerLog_.WriteLine((String("registering bonjour peer... : ") + name).c_str());
  // Unavailability is only logged; the result of Register below decides what is reported.
  if (!parts.discovery->Available()) {
    String why;
    SystemDnsServiceCalls(&why);
    peerLog_.WriteLine(("local discovery is unavailable: " + why).c_str());
  }
  // Port 0 means there is nothing to announce. A failed registration keeps the discovery object,
  // so Browse can still look for others.
  if (listenPort_ != 0 && parts.discovery->Register(name, kServiceType, listenPort_)) {
    LogToApplication("Found Bonjour service and registering a local peer.");
    report_.bonjourFound = 1;
    return true;
  }
  LogToApplication("Not found Bonjour service.");
  report_.bonjourFound = 0;
  return false;
}

bool BTSession::DiscoveryEnabled() const { return parts_->discovery != nullptr && !params_->dontUseBonjour; }

void BTSession::Browse() {
  if (!DiscoveryEnabled()) return;
  // The handler and its user pointer are set before browsing starts, so that a service found at
  // once already reaches this session.
  parts_->discovery->peerHandler = &LocalPeerThunk;
  parts_->discovery->handlerUser = this;
  parts_->discovery->Browse(kServiceType);
}

void BTSession::ProcessDiscovery() {
  if (DiscoveryEnabled()) parts_->discovery->ProcessEvents();
}

// Afterwards Browse and ProcessDiscovery do nothing until RegisterLocalPeer creates a new object.
void BTSession::ShutdownDiscovery() { parts_->discovery.reset(); }

// Handles a service that appeared or vanished. From the parse onwards serviceName is known not to
// be null, because the parser refuses null; host may still be null and is replaced by an empty
// text.
void BTSession::OnLocalPeer(const char* serviceName, const char* host, int32_t port, bool added) {
  uint32_t key = 0;
  String peerId;
  char line[512];
  if (!ParseLocalServiceName(serviceName, &key, &peerId)) {
    std::snprintf(line, sizeof line, "Bonjour AddRemovePeer : decoding name failed. : %s", serviceName ? serviceName : "");
    peerLog_.WriteLevel(2, line);
    return;
  }
  const char* hostText = host ? host : "";
  // Sessions of other downloads announce themselves under the same service type, so the key in the
  // name decides whether the peer is of use here.
  if (key != infoHashKey_) {
    std::snprintf(line, sizeof line, "Bonjour AddRemovePeer : not matched with my torrent %s : %s : %u != %u", serviceName,
                  hostText, key, infoHashKey_);
    peerLog_.WriteLevel(2, line);
    return;
  }
  std::snprintf(line, sizeof line, "Bonjour AddRemovePeer : matched with my torrent %s : %s : %u == %u", serviceName,
                hostText, key, infoHashKey_);
  peerLog_.WriteLevel(2, line);
  size_t known;
  if (added) {
    std::snprintf(line, sizeof line, "Bonjour AddPeerToQueue %s (%d): %s", hostText, port, serviceName);
    peerLog_.WriteLevel(2, line);
    // Queued before sideLock_ is taken, so the lock covers only the peer table and its size.
    QueuePeer(hostText, port, true);
    ScopedLock hold(sideLock_);
    // Keyed by peer id, so a peer announced twice is counted once.
    localPeers_[peerId] = 1;
    known = localPeers_.size();
  } else {
    std::snprintf(line, sizeof line, "Bonjour Remove Peer %s", serviceName);
    peerLog_.WriteLevel(2, line);
    ScopedLock hold(sideLock_);
    localPeers_.erase(peerId);
    known = localPeers_.size();
  }
  localPeersChanged_ = true;
  // Keeps the highest figure seen, one more than the known peers: with two known it becomes 3, and
  // later removals do not lower it.
  if (static_cast<int32_t>(known) + 1 > report_.localPeerMax) report_.localPeerMax = static_cast<int32_t>(known) + 1;
}

}  // namespace Downloader
