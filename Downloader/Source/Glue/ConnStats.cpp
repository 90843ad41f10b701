// The connection layer's statistics for the connection-info display, the history of connect
// results per address, and the address helpers.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "ConnLayer.h"
#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Net::Conn {

namespace Detail {

namespace {

constexpr size_t kLineSize = 256;
// Each section of the text has its own limit, so a long list of one kind cannot crowd out the
// others. Together they come to at most 10240 characters.
constexpr size_t kListeningTextLimit = 1024;
constexpr size_t kConnectingTextLimit = 1024;
constexpr size_t kClosingTextLimit = 4096;
constexpr size_t kConnectedTextLimit = 4096;

Quorvane::STL::String HistoryKey(uint32_t address, uint16_t port) {
  char dotted[INET_ADDRSTRLEN] = "";
  in_addr value{};
  value.s_addr = address;
  inet_ntop(AF_INET, &value, dotted, sizeof dotted);
  char key[INET_ADDRSTRLEN + 8];
  std::snprintf(key, sizeof key, "%s:%u", dotted, static_cast<unsigned>(port));
  return key;
}

// Adds whole lines or nothing. A line that does not fit is skipped, though a shorter one after it
// may still go in; the counters in ConnStats include the skipped ones.
void AppendLimited(Quorvane::STL::String& text, const char* line, size_t limit) {
  const size_t length = std::strlen(line);
  if (text.size() + length <= limit) text.append(line, length);
}

const char* TagOf(int state, int socket) {
  if (state == kStateWaiting || state == kStateConnecting) return "p";
  if (state == kStateConnected) return "c";
  return socket < 0 ? "x" : "?";
}

// "[tag:state] local port -> a.b.c.d:port"; the io lock covers the addresses.
void ConnectionLine(ConnRecord* record, char* line) {
  Thread::ScopedLock io(record->io);
  const int state = record->state.load();
  const uint8_t* ip = reinterpret_cast<const uint8_t*>(&record->remote.address);
  std::snprintf(line, kLineSize, "[%s:%d] %d -> %d.%d.%d.%d:%d\n", TagOf(state, record->socket.load()), state,
                ntohs(record->local.port), ip[0], ip[1], ip[2], ip[3], ntohs(record->remote.port));
}

}  // namespace

// Keeps just the latest result for an address and port, replacing the one before. The key is built
// before the stats lock is taken, which keeps the lock short.
void RecordAddressStatus(const Address& address, int status, uint32_t time) {
  Layer& layer = TheLayer();
  const Quorvane::STL::String key = HistoryKey(address.address, ntohs(address.port));
  Thread::ScopedLock lock(layer.stats);
  layer.history[key] = HistoryEntry{status, time};
}

void FreeStatistics() {
  Layer& layer = TheLayer();
  Thread::ScopedLock lock(layer.stats);
  Memory::Free(layer.statsText);
  layer.statsText = nullptr;
  // A layer started again has tried no address yet.
  layer.history.clear();
}

}  // namespace Detail

using namespace Detail;

// Fills a local copy and writes it to out only on success, so a false return leaves the caller's
// values alone. The counters are read one by one and need not belong to the same instant.
bool GetConnectionStats(ConnStats* out) {
  Layer& layer = TheLayer();
  if (out == nullptr || !layer.running.load() || layer.stopping.load()) return false;
  ConnStats stats{};
  stats.connectsStarted = layer.connectsStarted.load();
  stats.movedToClosing = layer.movedToClosing.load();
  stats.accepted = layer.accepted.load();
  stats.listenersOpened = layer.listenersOpened.load();
  stats.connectFailures = layer.connectFailures.load();
  stats.acceptFailures = layer.acceptFailures.load();
  Quorvane::STL::String listening, connecting, closing, connected;
  char line[kLineSize];
  {
    Thread::ScopedLock queues(layer.queues);
    Thread::ScopedLock storage(layer.storage);
    // Without slots there are no chunks, and SlotRecord would have nothing to point into.
    if (layer.slotCount == 0) return false;
    for (ConnId id : layer.active) {
      ConnRecord* record = SlotRecord(id & kIndexMask);
      if (record->id != id) continue;
      ConnectionLine(record, line);
      const int state = record->state.load();
      if (state == kStateWaiting || state == kStateConnecting) {
        ++stats.connecting;
        AppendLimited(connecting, line, kConnectingTextLimit);
      } else {
        // Whatever in the active queue is neither waiting nor connecting counts as connected,
        // including a record that has just failed and that Maintenance has not moved yet.
        ++stats.connected;
        ++(record->outgoing ? stats.outgoingConnected : stats.incomingConnected);
        AppendLimited(connected, line, kConnectedTextLimit);
      }
    }
    for (ConnId id : layer.closing) {
      ConnRecord* record = SlotRecord(id & kIndexMask);
      if (record->id != id) continue;
      ConnectionLine(record, line);
      ++stats.closing;
      AppendLimited(closing, line, kClosingTextLimit);
    }
    for (ConnId id : layer.listening) {
      ConnRecord* record = SlotRecord(id & kIndexMask);
      if (record->id != id) continue;
      Thread::ScopedLock io(record->io);
      const uint8_t* ip = reinterpret_cast<const uint8_t*>(&record->remote.address);
      std::snprintf(line, sizeof line, "[L:%d] %d.%d.%d.%d:%d\n", kStateListening, ip[0], ip[1], ip[2], ip[3],
                    record->listeningPort);
      ++stats.listening;
      AppendLimited(listening, line, kListeningTextLimit);
    }
  }
  // Each calling thread keeps its own text: the sessions' threads ask at the same time, and one
  // call must not free the text another is still copying.
  thread_local Quorvane::STL::String text;
  // The pointer handed out stays good until the same thread asks again or ends.
  text = listening + connecting + closing + connected;
  Thread::ScopedLock lock(layer.stats);
  if (!text.empty()) {
    // A new number goes with each non-empty text. For an empty one the caller's own number is
    // handed back, so out->sequence has to be set before the call.
    stats.sequence = ++layer.statsSequence;
    stats.text = text.c_str();
  } else {
    stats.sequence = out->sequence;
    stats.text = nullptr;
  }
  *out = stats;
  return true;
}

// Takes the address in network order and the port in host order. False means no result is
// recorded, and status and time are then left untouched; either pointer may be null.
bool LookupAddressStatus(uint32_t address, uint16_t port, int* status, uint32_t* time) {
  Layer& layer = TheLayer();
  const Quorvane::STL::String key = HistoryKey(address, port);
  Thread::ScopedLock lock(layer.stats);
  auto found = layer.history.find(key);
  if (found == layer.history.end()) return false;
  if (status != nullptr) *status = found->second.status;
  if (time != nullptr) *time = found->second.time;
  return true;
}

// Returns the address in network order, with 0 standing for failure.
uint32_t ResolveAddress(const char* host) {
  Address address{};
  if (!ResolveHost(host, &address)) return 0;
  return address.address;
}

// Only the port is converted; the address must already be in network order. AddressToIp is the
// reverse and gives the port back in host order.
void MakeAddress(uint32_t address, uint16_t port, Address* out) {
  *out = Address{};
  out->length = sizeof(Address);
  out->family = AF_INET;
  out->port = htons(port);
  out->address = address;
}

uint32_t AddressToIp(const Address* address, uint16_t* port) {
  if (port != nullptr) *port = ntohs(address->port);
  return address->address;
}

char* AddressToText(const Address* address, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  char dotted[INET_ADDRSTRLEN] = "";
  in_addr value{};
  value.s_addr = address->address;
  inet_ntop(AF_INET, &value, dotted, sizeof dotted);
  std::snprintf(buffer, size, "%s:%u", dotted, static_cast<unsigned>(ntohs(address->port)));
  return buffer;
}

}  // namespace Quorvane::Net::Conn
