// The connection layer's operations for owners: start and stop, connects, listeners, sends and
// closes. The network thread (ConnNetworkThread.cpp) does the rest.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "ConnLayer.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Using.h"

namespace Quorvane::Net::Conn {

namespace Detail {

namespace {

constexpr const char* kModuleName = "Quorvane::Net::Conn";
constexpr const char* kThreadName = "Run Network Thread";
// Tag shared by AllocateTagged in QueueBytes and FreeTagged in FreeQueues, so both ends name a
// chunk the same way.
constexpr const char* kChunkName = "QueuedData";

// Each thread has its own copy, and NetworkThreadEntry sets only the one of the thread it runs on.
// Wake, Deliver, Shutdown and DetachContext branch on it to avoid signalling, joining or waiting
// for their own thread.
thread_local bool tOnNetworkThread = false;

void StopAtModuleShutdown() { Shutdown(); }

// The constructor does the work: creating gRegistration during static initialization registers the
// shutdown hook and the three dependencies, with no call from Startup needed.
struct ConnModuleRegistration : Using::ModuleRegistration {
  ConnModuleRegistration() : Using::ModuleRegistration(kModuleName, &StopAtModuleShutdown) {
    Using::AddDependency(kModuleName, "Quorvane::Memory");
    Using::AddDependency(kModuleName, "Quorvane::File");
    Using::AddDependency(kModuleName, "Quorvane::Debug");
  }
};
ConnModuleRegistration gRegistration;

int32_t NetworkThreadEntry(void* argument) {
  // Set before the loop starts, so that the first callback it delivers already counts as running
  // on the network thread.
  tOnNetworkThread = true;
  return RunNetworkThread(argument);
}

// Appends a copy of the bytes to the send queue; io lock held.
// Queues the parts' bytes after the first skip of them, as one chunk.
void QueueBytes(ConnRecord* record, const iovec* parts, size_t count, uint32_t skip) {
  uint32_t length = 0;
  for (size_t i = 0; i < count; ++i) length += static_cast<uint32_t>(parts[i].iov_len);
  // Nothing is left to queue, and the subtraction below would wrap if skip exceeded the total.
  if (length <= skip) return;
  length -= skip;
  // Header and bytes share one block, so a single free releases both, and the caller's buffers are
  // no longer needed once this returns.
  auto* chunk = static_cast<SendChunk*>(Memory::AllocateTagged(sizeof(SendChunk) + length, 0, "Conn", 0, kChunkName));
  chunk->next = nullptr;
  chunk->length = length;
  chunk->offset = 0;
  uint8_t* out = chunk->Bytes();
  for (size_t i = 0; i < count; ++i) {
    const auto* bytes = static_cast<const uint8_t*>(parts[i].iov_base);
    const auto size = static_cast<uint32_t>(parts[i].iov_len);
    const uint32_t skipped = skip < size ? skip : size;
    // What remains of the skip carries over to the next part; once it reaches 0, later parts are
    // copied whole.
    skip -= skipped;
    std::memcpy(out, bytes + skipped, size - skipped);
    out += size - skipped;
  }
  if (record->sendTail != nullptr) {
    record->sendTail->next = chunk;
  } else {
    record->sendHead = chunk;
  }
  record->sendTail = chunk;
  // Both counters grow by the same amount while io is held; FreeQueues later takes the record's
  // remaining count off the total.
  record->queued.fetch_add(length);
  TheLayer().queuedTotal.fetch_add(length);
}

// Shared by the connect calls. It fills a fresh record, queues any first bytes, then either starts
// the connect here or marks the record as waiting. It returns 0 when the layer is not running, is
// stopping, has no address or gets no record. With startNow the connected or failed callback can
// run on the calling thread before the id is returned.
ConnId MakeConnection(const Address* remote, ConnCallback callback, void* context, const void* data, uint32_t length,
                      bool startNow, uint32_t timeout) {
  Layer& layer = TheLayer();
  if (!layer.running.load() || layer.stopping.load() || remote == nullptr) return 0;
  const ConnId id = NewConn();
  if (id == 0) return 0;
  // The hold keeps the slot from being freed while the fields are filled in; each path after this
  // must end in ReleaseConn.
  ConnRecord* record = AcquireConn(id);
  if (record == nullptr) return 0;
  const uint32_t now = NowMilliseconds();
  layer.connectsStarted.fetch_add(1);
  RecordAddressStatus(*remote, kAddressConnectStarted, now);
  {
    Thread::ScopedLock storage(layer.storage);  // DetachContext reads contexts under it
    record->callback = callback;
    record->context = context;
  }
  {
    // The first bytes enter the queue before any connect starts, so a Send made from the connected
    // callback finds the queue occupied and lands behind them.
    Thread::ScopedLock io(record->io);
    if (data != nullptr && length != 0) {
      const iovec part{const_cast<void*>(data), length};
      QueueBytes(record, &part, 1, 0);
    }
    record->remote = *remote;
    // Length and family are overwritten whatever the caller passed, so only its address and port
    // count.
    record->remote.length = sizeof(Address);
    record->remote.family = AF_INET;
    FillName(record);
  }
  record->outgoing = true;
  record->connectTimeout = timeout;
  if (startNow) {
    layer.lastWaitingStart.store(now);
    record->startedAtOnce = true;
    StartConnect(record, now);
  } else {
    record->state.store(kStateWaiting);
    layer.waitingCount.fetch_add(1);
  }
  {
    // The id is published last, once the record has its callback, address and state, because the
    // network thread works from this queue.
    Thread::ScopedLock lock(layer.queues);
    layer.active.push_back(id);
  }
  Wake();
  ReleaseConn(record);
  return id;
}

// The listen operation: on with the caller's callback and context, or a switch of the listener.
bool ListenOperation(uint16_t port, bool on, ConnCallback callback, void* context, bool reuseAddress) {
  Layer& layer = TheLayer();
  if (!layer.running.load() || layer.stopping.load()) return false;
  // Held for the whole operation, so two calls for one port cannot both find no record and create
  // two.
  Thread::ScopedLock lock(layer.queues);
  ConnRecord* record = nullptr;
  bool wasOn = false;
  for (auto* queue : {&layer.listening, &layer.notListening}) {
    for (auto it = queue->begin(); it != queue->end(); ++it) {
      ConnRecord* candidate = AcquireConn(*it);
      if (candidate == nullptr) continue;
      if (candidate->listeningPort == port) {
        record = candidate;
        wasOn = queue == &layer.listening;
        // The erase invalidates the iterator, so the loop must end at once. From here the record
        // is in no queue, and every path below has to put it back or free it.
        queue->erase(it);
        break;
      }
      ReleaseConn(candidate);
    }
    if (record != nullptr) break;
  }
  bool result = true;
  // Two cases change nothing: a registration for a known port gives false, and a switch to the
  // state it already has gives true. Either way the record returns to the queue it came from.
  if (record != nullptr && (callback != nullptr || context != nullptr || wasOn == on)) {
    result = callback == nullptr && context == nullptr;
    (wasOn ? layer.listening : layer.notListening).push_back(record->id);
    ReleaseConn(record);
    return result;
  }
  // Past this point a known record is really changing state, so only a new one needs its port,
  // callback and context set.
  const bool made = record == nullptr;
  if (made) {
    const ConnId id = NewConn();
    record = id != 0 ? AcquireConn(id) : nullptr;
    if (record == nullptr) return false;
    record->listeningPort = port;
    {
      Thread::ScopedLock storage(layer.storage);
      record->callback = callback;
      record->context = context;
    }
  }
  if (on) {
    record->state.store(kStateListening);
    int handle = -1;
    if (!Net::Listen(port, &handle, reuseAddress, kListenBacklog, layer.receiveBufferSize.load(),
                     layer.sendBufferSize.load())) {
      // A new record goes again; a known one stays switched off.
      if (made) {
        // The id is copied out first because the record is not touched after its release, and the
        // hold goes before the slot is freed.
        const ConnId id = record->id;
        ReleaseConn(record);
        FreeConnSlot(id);
        return false;
      }
      record->state.store(kStateNotListening);
      layer.notListening.push_back(record->id);
      ReleaseConn(record);
      return false;
    }
    {
      Thread::ScopedLock io(record->io);
      // The descriptor, the closed flag and the name change together under io. Clearing the flag
      // matters for a listener switched on again, as IsClosed reads it.
      record->socket.store(handle);
      record->socketClosed.store(false);
      std::snprintf(record->name, sizeof record->name, "*:%d", port);
    }
    layer.listenersOpened.fetch_add(1);
    layer.listening.push_back(record->id);
  } else {
    record->state.store(kStateNotListening);
    // The network thread polls listeners outside the lock; a spurious readiness on a reused
    // descriptor number only meets a non-blocking accept that finds nothing.
    {
      Thread::ScopedLock io(record->io);
      // Taking the descriptor out with an exchange leaves -1 behind, so no later close through
      // this record can hit a number the system has since reused.
      int handle = record->socket.exchange(-1);
      CloseSocket(&handle);
    }
    layer.notListening.push_back(record->id);
  }
  ReleaseConn(record);
  Wake();
  return true;
}

}  // namespace

Layer& TheLayer() {
  // Never destroyed: the module's shutdown at exit may run after other statics are gone.
  alignas(Layer) static unsigned char storage[sizeof(Layer)];
  // The language runs this initializer once even when several threads arrive together, and
  // placement new registers no destructor.
  static Layer* layer = new (storage) Layer();
  return *layer;
}

bool OnNetworkThread() { return tOnNetworkThread; }

void Wake() {
  Layer& layer = TheLayer();
  // The network thread looks at every queue again before it waits: a wake-up of its own would
  // only cost it a write, a pass of poll and a read.
  if (tOnNetworkThread) return;
  // Only the caller that turns wakePending from false to true writes; others rely on that write.
  // Ten calls before the flag is cleared cost one write.
  if (layer.wakeDescriptor < 0 || layer.wakePending.exchange(true)) return;
  const uint64_t one = 1;
  (void)!write(layer.wakeDescriptor, &one, sizeof one);
}

void FillName(ConnRecord* record) {
  const uint8_t* ip = reinterpret_cast<const uint8_t*>(&record->remote.address);
  std::snprintf(record->name, sizeof record->name, "%d:%d.%d.%d.%d:%d", ntohs(record->local.port), ip[0], ip[1], ip[2],
                ip[3], ntohs(record->remote.port));
}

void ReadSocketAddresses(ConnRecord* record) {
  sockaddr_in own{};
  sockaddr_in peer{};
  socklen_t ownLength = sizeof own;
  socklen_t peerLength = sizeof peer;
  const int handle = record->socket.load();
  // Block requests are small writes the peer answers at once: holding them back until the last
  // one is acknowledged stalls the transfer for the peer's delayed acknowledgement.
  const int on = 1;
  (void)setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Thread::ScopedLock io(record->io);
  // If either query fails, the address already in the record stays, and the name is built from
  // what is there.
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0) {
    record->local = Address{sizeof(Address), AF_INET, own.sin_port, own.sin_addr.s_addr, {}};
  }
  if (getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
    record->remote = Address{sizeof(Address), AF_INET, peer.sin_port, peer.sin_addr.s_addr, {}};
  }
  FillName(record);
}

// Can be called repeatedly: the exchange lets only one call see the descriptor, and later calls
// merely set the flags again. A caller must not already hold the record's io lock.
void CloseRecordSocket(ConnRecord* record, int reason, bool scheduleMaintenance) {
  Thread::ScopedLock io(record->io);
  int handle = record->socket.exchange(-1);
  if (handle >= 0) {
    int expected = 0;
    // Stores the reason only while it is still 0, so an error recorded by a failed send survives
    // the later close. When no descriptor was open, the reason is dropped.
    record->closeReason.compare_exchange_strong(expected, reason);
    CloseSocket(&handle);
  }
  record->socketClosed.store(true);
  if (scheduleMaintenance) TheLayer().maintenanceDue.store(true);
}

void FreeQueues(ConnRecord* record) {
  {
    Thread::ScopedLock io(record->io);
    for (SendChunk* chunk = record->sendHead; chunk != nullptr;) {
      SendChunk* next = chunk->next;
      Memory::FreeTagged(chunk, 0, "Conn", 0, kChunkName);
      chunk = next;
    }
    record->sendHead = nullptr;
    record->sendTail = nullptr;
    // The exchange takes what this record still counts and zeroes it in one step, so a second call
    // subtracts nothing.
    TheLayer().queuedTotal.fetch_sub(record->queued.exchange(0));
  }
  // These bytes belong to the network thread and are not covered by io, so this must run on that
  // thread or after it has ended.
  Memory::Free(record->held);
  record->held = nullptr;
  record->heldLength = 0;
}

bool Deliver(ConnRecord* record, int event, const uint8_t* data, uint32_t* length) {
  Layer& layer = TheLayer();
  if (record->callback == nullptr || !layer.callbacksEnabled.load()) return false;
  const bool tracked = tOnNetworkThread;
  // Announced before the detached mark is read, so that DetachContext either sees this delivery
  // or this delivery sees its mark.
  void* outer = tracked ? layer.deliveringContext.exchange(record->context) : nullptr;
  bool ran = false;
  if (!record->detached.load()) {
    // The callback gets the address of this local copy, so the pointer is good only until the
    // callback returns.
    const Address remote = record->remote;
    record->callback(record->id, &remote, event, record->context, data, length);
    ran = true;
  }
  if (tracked) layer.deliveringContext.store(outer);  // a connect made inside a callback nests
  return ran;
}

// Has three outcomes: connected at once, still in progress with an open descriptor, or failed with
// none. Only the first and last run a callback here, and both do so without locks because the
// callback may itself call Send, which takes io.
void StartConnect(ConnRecord* record, uint32_t now) {
  Layer& layer = TheLayer();
  if (record->connectTimeout != 0) {
    // The sum may wrap: at 4294967000 with a timeout of 1000 it becomes 704, and Elapsed still
    // yields -1000. Since 0 can thus be a real deadline, hasDeadline tells whether one is set.
    record->connectDeadline = now + record->connectTimeout;
    record->hasDeadline = true;
  }
  layer.attemptsInProgress.fetch_add(1);
  Address remote;
  {
    Thread::ScopedLock io(record->io);
    remote = record->remote;
  }
  int handle = -1;
  const bool connected = Net::OpenConnection(&remote, &handle, layer.receiveBufferSize.load(),
                                             layer.sendBufferSize.load(), false);
  if (connected || handle >= 0) {
    record->socket.store(handle);
    // Still in progress: the attempt stays counted in attemptsInProgress, and the outcome is left
    // to the network thread.
    if (!connected) {
      record->state.store(kStateConnecting);
      return;
    }
    ReadSocketAddresses(record);
    // Set before the callback runs, so a Send made from inside it finds a connected record and may
    // write directly.
    record->state.store(kStateConnected);
    RecordAddressStatus(remote, kAddressConnected, now);
    layer.attemptsInProgress.fetch_sub(1);
    uint32_t none = 0;
    Deliver(record, kEventConnected, nullptr, &none);
    // Bytes queued before or during the callback are not written here; the network thread has to
    // be told to send them.
    if (record->queued.load() != 0) Wake();
    return;
  }
  // Read first, because later calls can overwrite errno. A value of 0 becomes ECONNREFUSED below,
  // so a failed connect does not carry the reason 0, which means none recorded.
  const int reason = errno;
  record->state.store(kStateConnectFailed);
  record->closeReason.store(reason != 0 ? reason : ECONNREFUSED);
  record->socketClosed.store(true);
  RecordAddressStatus(remote, kAddressConnectFailed, now);
  layer.attemptsInProgress.fetch_sub(1);
  uint32_t none = 0;
  Deliver(record, kEventConnectFailed, nullptr, &none);
  layer.maintenanceDue.store(true);
}

}  // namespace Detail

using namespace Detail;

// Calling it while the layer runs succeeds too and only switches callbacks back on.
bool Startup() {
  Layer& layer = TheLayer();
  Thread::ScopedLock lock(layer.startStop);
  if (layer.stopping.load()) return false;
  if (!layer.running.load()) {
    if (!Net::Initialize()) return false;
    // The descriptor outlives Shutdown and is reused by the next start. Being non-blocking, it
    // cannot stall a thread that writes to it.
    if (layer.wakeDescriptor < 0) layer.wakeDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (layer.wakeDescriptor < 0) return false;
    layer.threadStop.store(false);
    // Both flags are set before the thread exists, so that it cannot see the state of an earlier
    // stop; a failed creation takes running back.
    layer.running.store(true);
    if (!Thread::CreateThread(&NetworkThreadEntry, nullptr, &layer.thread, kThreadName, 0, 0)) {
      layer.running.store(false);
      return false;
    }
  }
  layer.callbacksEnabled.store(true);
  return true;
}

// Stops the thread first, then clears queues, records and counters. It also succeeds when the
// layer never ran, in which case it only switches callbacks off.
bool Shutdown() {
  Layer& layer = TheLayer();
  Thread::ScopedLock lock(layer.startStop);
  if (layer.stopping.load()) return false;
  if (layer.running.load()) {
    // Set before anything is torn down, so that new connects and listens are turned away
    // meanwhile.
    layer.stopping.store(true);
    layer.threadStop.store(true);
    // A wake-up still pending would make Wake skip its write, so the flag is cleared to make sure
    // the stop is noticed.
    layer.wakePending.store(false);
    Wake();
    // A thread cannot join itself, so a shutdown called from a callback goes on without waiting.
    if (!OnNetworkThread()) Thread::JoinThread(layer.thread);
    Thread::ReleaseThread(layer.thread);
    layer.thread = nullptr;
    {
      Thread::ScopedLock queues(layer.queues);
      layer.listening.clear();
      layer.notListening.clear();
      layer.active.clear();
      layer.closing.clear();
    }
    {
      Thread::ScopedLock storage(layer.storage);
      ForEachRecordInUse([](ConnRecord* record) {
        CloseRecordSocket(record, 0, false);
        record->state.store(kStateClosed);
        // For example, id 0x30005 becomes 0x40000: index bits 0 mark the slot free, and the raised
        // generation makes the old id mismatch. This comes last, after the record's socket and
        // queues are released.
        FreeQueues(record);
        // The slot is free again, under a new generation: ids from before find nothing.
        record->id = (record->id & ~kIndexMask) + kGenerationStep;
      });
    }
    layer.attemptsInProgress.store(0);
    layer.waitingCount.store(0);
    layer.maintenanceDue.store(false);
    Net::Shutdown();
    FreeStatistics();
    layer.running.store(false);
    layer.stopping.store(false);
  }
  layer.callbacksEnabled.store(false);
  return true;
}

bool IsRunning() { return TheLayer().running.load(); }

ConnId Connect(uint32_t address, uint16_t port, ConnCallback callback, void* context, const void* data,
               uint32_t length) {
  Address remote;
  MakeAddress(address, port, &remote);
  return ConnectAddress(&remote, callback, context, data, length);
}

// Starts at once only while the connect allowance is above 0; otherwise the record is left
// waiting. ConnectAddressNow ignores the allowance and brings its own timeout.
ConnId ConnectAddress(const Address* remote, ConnCallback callback, void* context, const void* data, uint32_t length) {
  Layer& layer = TheLayer();
  return MakeConnection(remote, callback, context, data, length, layer.connectAllowance.load() > 0,
                        layer.connectTimeout.load());
}

ConnId ConnectAddressNow(const Address* remote, ConnCallback callback, void* context, const void* data,
                         uint32_t length, uint32_t timeoutMilliseconds) {
  return MakeConnection(remote, callback, context, data, length, true, timeoutMilliseconds);
}

bool Listen(uint16_t port, ConnCallback callback, void* context, bool reuseAddress) {
  return ListenOperation(port, true, callback, context, reuseAddress);
}

bool SetListening(uint16_t port, bool on, bool reuseAddress) {
  return ListenOperation(port, on, nullptr, nullptr, reuseAddress);
}

namespace {

// Sends at once what the socket takes of the parts, in one write, and queues the rest as one
// chunk.
void SendGathered(ConnId id, iovec* parts, size_t count) {
  uint32_t length = 0;
  for (size_t i = 0; i < count; ++i) length += static_cast<uint32_t>(parts[i].iov_len);
  if (length == 0) return;
  ConnRecord* record = AcquireConn(id);
  if (record == nullptr) return;
  uint32_t sent = 0;
  bool wake = false;
  {
    // Held across both the write and the queueing of the rest, so another thread's bytes cannot
    // slip in between the two halves of one message.
    Thread::ScopedLock io(record->io);
    const int handle = record->socket.load();
    // A direct write needs an empty queue, or new bytes would overtake older ones. In the other
    // cases, such as a connect in progress, everything is queued.
    if (record->state.load() == kStateConnected && record->sendHead == nullptr && handle >= 0 &&
        !record->broken.load()) {
      const long result = SendParts(handle, parts, count);
      record->lastSend.store(NowMilliseconds());
      if (result >= 0) {
        sent = static_cast<uint32_t>(result);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // The network thread closes the socket: it may be polling it right now.
        int expected = 0;
        record->closeReason.compare_exchange_strong(expected, errno);
        record->broken.store(true);
        // Counting everything as sent keeps the data out of the queue of a broken connection; the
        // bytes are dropped. A full socket buffer instead leaves sent at 0, and all of it is
        // queued.
        sent = length;
        TheLayer().maintenanceDue.store(true);
        wake = true;
      }
    }
    if (sent < length) {
      QueueBytes(record, parts, count, sent);
      wake = true;
    }
  }
  if (wake) Wake();
  ReleaseConn(record);
}

}  // namespace

void Send(ConnId id, const void* data, uint32_t length) {
  if (data == nullptr || length == 0) return;
  iovec part{const_cast<void*>(data), length};
  SendGathered(id, &part, 1);
}

void SendTwo(ConnId id, const void* first, uint32_t firstLength, const void* second, uint32_t secondLength) {
  // A null part gets length 0, so it adds nothing and is not read; two such parts make the send a
  // no-op.
  iovec parts[2] = {{const_cast<void*>(first), first != nullptr ? firstLength : 0},
                    {const_cast<void*>(second), second != nullptr ? secondLength : 0}};
  SendGathered(id, parts, 2);
}

// Only leaves a request; the socket is closed later by the network thread. The request is stored
// before maintenanceDue, so whoever sees the second flag also finds the first.
void Close(ConnId id) {
  ConnRecord* record = AcquireConn(id);
  if (record == nullptr) return;
  record->closeRequested.store(true);
  TheLayer().maintenanceDue.store(true);
  Wake();
  ReleaseConn(record);
}

void ClosePointer(void* id) { Close(static_cast<ConnId>(reinterpret_cast<uintptr_t>(id))); }

bool IsClosed(ConnId id) {
  ConnRecord* record = AcquireConn(id);
  if (record == nullptr) return true;
  const int state = record->state.load();
  // Relies on the numbering of the states: those from kStateConnectFailed up count as closed. A
  // broken connection counts too, even before its socket is closed. An unknown id gives true.
  const bool closed = record->socketClosed.load() || record->broken.load() || state >= kStateConnectFailed;
  ReleaseConn(record);
  return closed;
}

// Writes the remote address to out[0] and the local one to out[1]. Both stay as they were when the
// id is unknown or no socket is open, so callers should fill them beforehand.
void GetAddresses(ConnId id, Address out[2]) {
  ConnRecord* record = AcquireConn(id);
  if (record == nullptr) return;
  {
    Thread::ScopedLock io(record->io);
    if (record->socket.load() >= 0) {
      out[0] = record->remote;
      out[1] = record->local;
    }
  }
  ReleaseConn(record);
}

// An id of 0 asks for the sum over connected records in the active queue. An unknown id gives the
// largest 64-bit value, which tells it apart from an empty queue; bytes waiting for a connect
// count as 0.
uint64_t GetQueuedBytes(ConnId id) {
  Layer& layer = TheLayer();
  if (id != 0) {
    ConnRecord* record = AcquireConn(id);
    if (record == nullptr) return ~uint64_t{0};
    const uint64_t queued = record->state.load() == kStateConnected ? record->queued.load() : 0;
    ReleaseConn(record);
    return queued;
  }
  if (layer.queuedTotal.load() == 0) return 0;
  uint64_t sum = 0;
  Thread::ScopedLock queues(layer.queues);
  Thread::ScopedLock storage(layer.storage);
  for (ConnId active : layer.active) {
    const uint32_t index = active & kIndexMask;
    if (index == 0 || index >= layer.slotCount) continue;
    ConnRecord* record = SlotRecord(index);
    // The full id is compared because the slot may hold a newer connection under another
    // generation.
    if (record->id == active && record->state.load() == kStateConnected) sum += record->queued.load();
  }
  return sum;
}

// Once this returns on another thread, the network thread is no longer inside a callback for the
// context, so its owner may destroy it. Called from within a callback it returns without waiting,
// since it would be waiting for itself.
void DetachContext(void* context) {
  Layer& layer = TheLayer();
  {
    Thread::ScopedLock storage(layer.storage);
    ForEachRecordInUse([context](ConnRecord* record) {
      if (record->context == context) record->detached.store(true);
    });
  }
  if (OnNetworkThread()) return;
  // A callback already past its mark check finishes first.
  while (layer.deliveringContext.load() == context) Thread::Sleep(1);
}

// The first value is for receiving and the second for sending. They are read when a socket is
// opened, so existing ones keep their sizes.
void SetSocketBufferSizes(int first, int second) {
  TheLayer().receiveBufferSize.store(first);
  TheLayer().sendBufferSize.store(second);
}

void SetConnectTimeout(uint32_t milliseconds) { TheLayer().connectTimeout.store(milliseconds); }

// Adds to a running sum, so each raise has to be matched by an equal negative delta to undo it.
void AddConnectAllowance(int32_t delta) { TheLayer().connectAllowance.fetch_add(delta); }

// While off, Deliver returns without keeping the event, so it is not repeated when callbacks come
// back on.
void SetCallbacksEnabled(bool on) { TheLayer().callbacksEnabled.store(on); }

}  // namespace Quorvane::Net::Conn
