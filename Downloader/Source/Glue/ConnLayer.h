// The connection layer's own state: the connection records, their slots, the queues the network
// thread works through, and the settings and counters of the process.
//
// Records never move: the storage grows by whole chunks that stay where they are, so a record
// pointer taken under the storage lock stays valid for as long as the record is held. Only the
// network thread frees slots (after a record has lingered), and it never frees a held one.
//
// Lock order: queues, then storage, then a record's io lock, then stats. Callbacks run with none
// of them held.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Downloader/Conn.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"

namespace Quorvane::Net::Conn::Detail {

inline constexpr uint32_t kIndexMask = 0xFFFF;
inline constexpr uint32_t kGenerationStep = 0x10000;
inline constexpr uint32_t kChunkSlots = 64;
inline constexpr uint32_t kMaxSlots = 0x10000;  // slot indexes are 16 bits; slot 0 is never used
inline constexpr uint32_t kMaxChunks = kMaxSlots / kChunkSlots;
inline constexpr uint32_t kLingerMilliseconds = 5000;
inline constexpr uint32_t kWaitingConnectSpacing = 250;
inline constexpr int kMaxAttemptsInProgress = 40;
inline constexpr int kListenBacklog = 10;
inline constexpr size_t kMaxNameLength = 28;

// One chunk of bytes not yet sent; its bytes follow the header in the same block.
struct SendChunk {
  SendChunk* next;
  uint32_t length;
  uint32_t offset;  // bytes already sent
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// One write of several parts: they leave in as few segments as their size allows, where a write
// each would send a segment each (the sockets do not wait to join small writes).
inline long SendParts(int handle, iovec* parts, size_t count) {
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  return sendmsg(handle, &message, MSG_NOSIGNAL);
}

// Chunks one write of the network thread takes at most.
inline constexpr size_t kFlushParts = 64;

struct ConnRecord {
  ConnId id = 0;                // storage lock; index bits 0 while the slot is free
  uint16_t slotIndex = 0;
  bool startedAtOnce = false;
  int32_t references = 0;       // storage lock
  std::atomic<bool> closeRequested{false};
  std::atomic<int> state{0};
  std::atomic<int> socket{-1};  // written by the thread that owns the record's connecting or by
                                // the network thread, under io when others may be sending
  std::atomic<bool> socketClosed{false};  // the socket was closed (or never opened: a failed connect)
  std::atomic<bool> broken{false};        // a send on another thread failed; the network thread closes
  std::atomic<int> closeReason{0};
  std::atomic<bool> detached{false};
  Address remote{};             // io lock (the network thread, its only writer, reads it without)
  Address local{};
  char name[kMaxNameLength + 1] = {};
  uint16_t listeningPort = 0;
  bool outgoing = false;
  void* context = nullptr;      // set before the record is queued, or under storage for accepts
  ConnCallback callback = nullptr;
  Thread::Mutex io;             // guards the send queue, the addresses and name, and a close of the
                                // socket against a send on another thread
  SendChunk* sendHead = nullptr;
  SendChunk* sendTail = nullptr;
  std::atomic<uint64_t> queued{0};
  uint8_t* held = nullptr;      // network thread only: received bytes the owner did not consume
  uint32_t heldLength = 0;
  uint32_t created = 0;
  uint32_t lingerDeadline = 0;
  uint32_t connectTimeout = 0;  // milliseconds, 0 for none
  uint32_t connectDeadline = 0;
  bool hasDeadline = false;
  uint32_t lastIdlePoll = 0;
  uint32_t lastPoll = 0;
  uint32_t lastReceive = 0;
  std::atomic<uint32_t> lastSend{0};
};

struct Chunk {
  ConnRecord records[kChunkSlots];
};

struct HistoryEntry {
  int status;
  uint32_t time;
};

struct Layer {
  Thread::Mutex startStop;  // Startup and Shutdown only; outermost
  Thread::Mutex queues;     // the four queues
  Thread::Mutex storage;    // slots, references
  Thread::Mutex stats;      // statistics text, address history; a leaf

  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> threadStop{false};
  Thread::ThreadRecord* thread = nullptr;

  Quorvane::STL::Deque<ConnId> listening;
  Quorvane::STL::Deque<ConnId> notListening;
  Quorvane::STL::Deque<ConnId> active;
  Quorvane::STL::Deque<ConnId> closing;

  Chunk* chunks[kMaxChunks] = {};
  uint32_t slotCount = 0;
  uint32_t lastHanded = 0;

  std::atomic<int> receiveBufferSize{8192};
  std::atomic<int> sendBufferSize{32768};
  std::atomic<bool> callbacksEnabled{true};
  std::atomic<uint32_t> connectTimeout{0};
  std::atomic<int32_t> connectAllowance{0};
  std::atomic<int> attemptsInProgress{0};
  std::atomic<uint32_t> lastWaitingStart{0};
  std::atomic<int> waitingCount{0};

  std::atomic<uint32_t> connectsStarted{0};
  std::atomic<uint32_t> movedToClosing{0};
  std::atomic<uint32_t> accepted{0};
  std::atomic<uint32_t> listenersOpened{0};
  std::atomic<uint32_t> connectFailures{0};
  std::atomic<uint32_t> acceptFailures{0};

  int wakeDescriptor = -1;
  std::atomic<bool> wakePending{false};
  std::atomic<bool> maintenanceDue{false};
  std::atomic<uint64_t> queuedTotal{0};
  // The context whose callback the network thread is running, for DetachContext.
  std::atomic<void*> deliveringContext{nullptr};

  char* statsText = nullptr;  // stats
  int32_t statsSequence = 0;  // stats
  Quorvane::STL::Map<Quorvane::STL::String, HistoryEntry> history;  // stats
};

Layer& TheLayer();
bool OnNetworkThread();

inline uint32_t NowMilliseconds() { return Time::GetMonotonicMilliseconds(); }
// Milliseconds from then to now, negative when then lies ahead (the clock wraps every 49 days).
inline int32_t Elapsed(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then); }

// Slots (ConnStorage.cpp). NewConn and FreeConnSlot take the storage lock themselves.
ConnId NewConn();
ConnRecord* SlotRecord(uint32_t index);  // storage lock held, or a record the caller holds
ConnRecord* AcquireConn(ConnId id);
void ReleaseConn(ConnRecord* record);
void FreeConnSlot(ConnId id);
// Every slot in use, with the storage lock held (Shutdown, DetachContext).
template <typename Visit>
void ForEachRecordInUse(Visit visit) {
  Layer& layer = TheLayer();
  for (uint32_t index = 1; index < layer.slotCount; ++index) {
    ConnRecord* record = SlotRecord(index);
    if ((record->id & kIndexMask) != 0) visit(record);
  }
}

// Records' sockets and queues (Conn-test.cpp).
void Wake();
void FillName(ConnRecord* record);
// Also sends small writes without delay, once the socket is connected.
void ReadSocketAddresses(ConnRecord* record);
// Closes the record's open socket, keeping the first reason. Takes the io lock.
void CloseRecordSocket(ConnRecord* record, int reason, bool scheduleMaintenance = true);
void FreeQueues(ConnRecord* record);
// Runs the owner's callback when there is one, callbacks are on and the record is not detached;
// true when it ran (the layer never looks at what the callback answers).
bool Deliver(ConnRecord* record, int event, const uint8_t* data, uint32_t* length);
void StartConnect(ConnRecord* record, uint32_t now);

// The network thread (ConnNetworkThread.cpp).
int32_t RunNetworkThread(void* argument);

// Statistics and address history (ConnStats.cpp).
void RecordAddressStatus(const Address& address, int status, uint32_t time);
void FreeStatistics();  // and the address history

}  // namespace Quorvane::Net::Conn::Detail
