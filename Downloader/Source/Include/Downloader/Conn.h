// The connection layer: all TCP traffic of the download engine. Owners never touch sockets: they
// open a connection or a listener with a callback and an opaque context, send bytes and ask for a
// close; one thread per process, the "Run Network Thread", does every accept, connect completion,
// receive and queued send, waiting for readiness in poll, and reports through the callbacks.
//
// A connection is named by a ConnId: the slot index in the low 16 bits and the slot's generation
// in the high 16 bits, so an id kept after its connection was freed and the slot reused finds
// nothing. 0 names no connection. Slots are kept for 5 s after a close before they are reused.
//
// The module registers as "Quorvane::Net::Conn" (needing "Quorvane::Memory", "Quorvane::File" and
// "Quorvane::Debug"), with Shutdown as its shutdown function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Net.h"

namespace Quorvane::Net::Conn {

using ConnId = uint32_t;

// Events of a ConnCallback.
enum ConnEvent : int {
  kEventConnected = 1,      // an outgoing connect completed, or an incoming connection was accepted
  kEventClosed = 2,         // *length holds why: 0 closed as asked or by the peer's orderly end,
                            // otherwise the socket error (errno) that ended the connection
  kEventConnectFailed = 3,  // no kEventClosed follows
  kEventData = 4,           // data and *length given; the callback sets *length to what it consumed,
                            // and the rest comes again before the next bytes
};

// (id, remote address, event, context, data, length in/out) -> whether the owner handled it (the
// layer does not look). Runs on the network thread (connect events of a connect started at once
// on the caller's thread) with a hold on the connection, so it may call Send, Close, IsClosed,
// GetAddresses and Connect.
using ConnCallback = bool (*)(ConnId id, const Address* remote, int event, void* context, const uint8_t* data,
                              uint32_t* length);

// Record states, as the statistics show them.
enum ConnState : int {
  kStateNew = 1,
  kStateWaiting = 3,     // to connect, in a later slot
  kStateConnecting = 4,
  kStateConnected = 5,
  kStateListening = 6,
  kStateNotListening = 7,
  kStateConnectFailed = 8,
  kStateClosePending = 9,
  kStateClosed = 10,
  kStateLingering = 11,
};

// Address-history statuses.
enum AddressStatus : int {
  kAddressConnectStarted = 1,
  kAddressConnectFailed = 2,
  kAddressConnected = 3,
  kAddressAccepted = 4,
};

struct ConnStats {
  int32_t sequence;  // raised and written only when a new non-empty text was made
  int32_t reserved;  // always 0
  uint32_t outgoingConnected;
  uint32_t incomingConnected;
  uint32_t connectsStarted;
  uint32_t movedToClosing;
  uint32_t accepted;
  uint32_t listenersOpened;
  uint32_t connectFailures;
  uint32_t acceptFailures;
  uint32_t connected;  // active records not waiting or connecting
  uint32_t closing;
  uint32_t connecting;
  uint32_t listening;
  // One line per record (listening, connecting, closing, then connected ones); owned by the
  // layer, valid until the calling thread's next call; null when there is nothing to list.
  const char* text;
};

// Starts the layer and its network thread once; later calls leave it running. False while a stop
// is in progress. Enables callbacks.
bool Startup();
// Stops the thread and closes every socket without any event. False while a stop is in progress.
// Disables callbacks.
bool Shutdown();
bool IsRunning();

// 0 when the layer does not run or no slot can be had. Data given here goes out first once the
// connection stands. Without a connect allowance the connect waits its turn: at most one waiting
// connect starts per 250 ms, and only while fewer than 40 attempts are in progress.
ConnId Connect(uint32_t address, uint16_t port, ConnCallback callback, void* context, const void* data,
               uint32_t length);
ConnId ConnectAddress(const Address* remote, ConnCallback callback, void* context, const void* data, uint32_t length);
// As ConnectAddress, with the connect's start and time-out given here instead of taken from the
// layer's process-wide settings, which other threads change.
ConnId ConnectAddressNow(const Address* remote, ConnCallback callback, void* context, const void* data,
                         uint32_t length, uint32_t timeoutMilliseconds);

// A listener on the port (any local address). A port that has one already: false when a callback
// or context is given, true otherwise; the listener stays as it was.
bool Listen(uint16_t port, ConnCallback callback, void* context, bool reuseAddress);
// Turns the port's listener on (reopening its socket, keeping its callback) or off.
bool SetListening(uint16_t port, bool on, bool reuseAddress);

// Sends at once what the socket takes and queues a copy of the rest. Nothing for a stale id.
void Send(ConnId id, const void* data, uint32_t length);
// As Send for a message in two parts, a header and its body, in one write: the header does not
// go out as a small segment of its own.
void SendTwo(ConnId id, const void* first, uint32_t firstLength, const void* second, uint32_t secondLength);
// Asks for the connection to be closed; its kEventClosed follows. Nothing for a stale id.
void Close(ConnId id);
void ClosePointer(void* id);
// True for an id that names nothing and for a connection whose socket is closed.
bool IsClosed(ConnId id);
// The remote and then the local address (32 bytes) while the socket is open; out untouched
// otherwise.
void GetAddresses(ConnId id, Address out[2]);
// Bytes waiting in the send queue of a connected record (0 when not connected); all bits set for
// an id that names nothing; with id 0 the sum over all connected records.
uint64_t GetQueuedBytes(ConnId id);
// From now on no callback of a connection or listener that has this context runs; when it
// returns (on another thread than the network thread) no such callback is running either.
// Connections made later with the same context are not affected.
void DetachContext(void* context);

// False when the layer does not run or has made no connection yet.
bool GetConnectionStats(ConnStats* out);
// The address history entry of "%s:%u" (dotted address, port); false when there is none.
bool LookupAddressStatus(uint32_t address, uint16_t port, int* status, uint32_t* time);

// Addresses are in network order, ports in host order. 0 on failure; null is this machine.
uint32_t ResolveAddress(const char* host);
void MakeAddress(uint32_t address, uint16_t port, Address* out);
uint32_t AddressToIp(const Address* address, uint16_t* port);
// "%s:%u"; returns the buffer.
char* AddressToText(const Address* address, char* buffer, size_t size);

// The receive (first) and send (second) buffer sizes of new sockets: 0 means 16384, -1 the
// system's own. At start 8192 and 32768.
void SetSocketBufferSizes(int first, int second);
// Milliseconds for connects started afterwards; 0 (the start) is none.
void SetConnectTimeout(uint32_t milliseconds);
// While above 0, connects start at once on the caller's thread.
void AddConnectAllowance(int32_t delta);
void SetCallbacksEnabled(bool on);

}  // namespace Quorvane::Net::Conn
