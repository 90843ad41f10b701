// A thin layer over IPv4 TCP sockets: create, connect, listen, accept, close, readiness waits,
// errno mapped to the layer's own codes, and host names resolved into a shuffled address list.
// Failures return false and leave a code in the calling thread's socket-layer error word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/AddressOrder.h"

namespace Quorvane::Net {

inline constexpr int kInvalidSocket = -1;

// Codes of the socket layer's error word.
enum ErrorCode : int32_t {
  kErrorSocket = 8000,       // CreateTcpSocket: socket() failed
  kErrorNonBlocking = 8001,  // SetNonBlocking failed
  kErrorBlocking = 8002,     // SetBlocking failed
  kErrorNoSigPipe = 8003,    // Accept: the new socket refused its SIGPIPE setting
  kErrorReuseAddress = 8005, // CreateListenSocket: SO_REUSEADDR refused
  kErrorAccept = 8006,       // Accept: accept() failed
  kErrorBind = 8007,         // CreateListenSocket: bind() failed
  kErrorListen = 8008,       // CreateListenSocket: listen() failed
  kErrorConnect = 8009,      // Connect failed outright
};

// Contexts and results of GetSocketError.
enum SocketErrorContext : int {
  kContextConnect = 7000,
  kContextSend = 7001,
  kContextReceive = 7002,
};
inline constexpr int kConnectInProgress = 9000;
inline constexpr int kWouldBlock = 9001;

// Readiness bits of SelectSockets.
inline constexpr int kReadable = 1;
inline constexpr int kWritable = 2;

// The 16-byte IPv4 socket address record. Port and address are in network byte order.
struct Address {
  uint8_t length;
  uint8_t family;
  uint16_t port;
  uint32_t address;
  uint8_t zero[8];
};
static_assert(sizeof(Address) == 16);

// An address record from a host-order IPv4 address and port.
Address MakeAddress(uint32_t hostOrderAddress, uint16_t hostOrderPort);

// The calling thread's socket-layer error word (also stored as the thread's core last error).
int32_t GetLastError();

bool Initialize();
bool Shutdown();

// Buffer sizes: -1 leaves the system's size, 0 means 16384, anything else is used as given.
bool CreateTcpSocket(int* handle, int receiveBufferSize, int sendBufferSize);
bool SetBlocking(int handle);
bool SetNonBlocking(int handle);
// False with the socket open while a non-blocking connect is in progress; false with the socket
// closed (and error 8009) when it failed outright.
bool Connect(int handle, const Address* address);
// Read a false result with *handle != -1 as a connect in progress, with -1 as failure.
bool OpenConnection(Address* address, int* handle, int receiveBufferSize, int sendBufferSize, bool blocking);
// 1 connected, -1 failed (errno holds the socket's error), 0 when readiness has neither bit.
int CheckConnection(int handle, int readiness);
// A non-blocking socket bound to every local address on the port and listening.
bool CreateListenSocket(uint16_t port, int* handle, bool reuseAddress, int backlog, int receiveBufferSize,
                        int sendBufferSize);
bool Listen(uint16_t port, int* handle, bool reuseAddress, int backlog, int receiveBufferSize, int sendBufferSize);
// The new socket keeps the listening socket's blocking mode.
bool Accept(int listening, int* handle, Address* peer);
// Nothing for -1; afterwards *handle is -1 and errno is what it was before the call.
bool CloseSocket(int* handle);

// Writes and reads that never raise SIGPIPE; the results are those of send() and recv().
long Send(int handle, const void* data, size_t length);
long Receive(int handle, void* buffer, size_t length);

// errno mapped for the context: 9000 for a connect in progress, 9001 for a send or receive
// that would block, anything else unchanged.
int GetSocketError(int context);

// Waits until one of the sockets is readable or writable. readiness[i] gets the bits of
// handles[i]; *count becomes the number of ready sockets (0 on time-out or failure).
bool SelectSockets(const int* handles, int* readiness, int* count, uint64_t timeoutMicroseconds);
// Lists end with -1 and may be null; each is compacted in place to its ready handles.
bool SelectSocketLists(int* readList, int* writeList, uint64_t timeoutMicroseconds);

// A null host means this machine's own name. Up to *count records, in an order that depends
// only on the set of addresses and a random seed; *count becomes the number filled.
bool ResolveHostAddresses(const char* host, Address* items, int* count);
// Copies one address of the host (a random one of them) into out->address.
bool ResolveHost(const char* host, Address* out);

// Name resolution and the shuffle's seed, replaceable so that tests can fix both.
struct ResolverHooks {
  // Fills up to *count IPv4 addresses (network order) in the resolver's order and sets *count;
  // false when the name is unknown. Null uses getaddrinfo.
  bool (*resolve)(const char* host, uint32_t* addresses, int* count, void* context);
  // The shuffle's seed. Null uses the monotonic clock.
  uint64_t (*seed)(void* context);
  void* context;
};
// Null restores the defaults. The hooks must stay valid until they are replaced.
void SetResolverHooks(const ResolverHooks* hooks);

}  // namespace Quorvane::Net
