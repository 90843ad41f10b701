// Socket creation, connection, listening and closing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Net.h"

namespace Quorvane::Net {

namespace {

// Holds the module's own code for the step that failed, not errno. One per thread, so a failure
// elsewhere cannot replace it, and success does not clear it.
thread_local int32_t tLastError = 0;

void SetError(int32_t code) {
  tLastError = code;
  Debug::SetLastError(code);
}

// Port and address are already in network order in Address, so neither is swapped here or in
// FromSockaddr.
sockaddr_in ToSockaddr(const Address& address) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = address.port;
  result.sin_addr.s_addr = address.address;
  return result;
}

Address FromSockaddr(const sockaddr_in& address) {
  Address result{};
  result.length = sizeof(Address);
  result.family = AF_INET;
  result.port = address.sin_port;
  result.address = address.sin_addr.s_addr;
  return result;
}

// A size of -1 keeps the system's default, 0 asks for 16384 bytes and other values are passed on.
// A refusal is ignored, since the socket works without it.
void SetBufferSize(int handle, int option, int size) {
  if (size == -1) return;
  int wanted = size == 0 ? 16384 : size;
  // Linux reports back twice the size it was given, so the value is set unconditionally.
  setsockopt(handle, SOL_SOCKET, option, &wanted, sizeof wanted);
}

// Reads the flags first so that the others survive, and skips the second call when the mode is
// already right.
bool ChangeFlags(int handle, bool nonBlocking) {
  int flags = fcntl(handle, F_GETFL);
  if (flags == -1) return false;
  int changed = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return changed == flags || fcntl(handle, F_SETFL, changed) != -1;
}

bool IsNonBlocking(int handle) {
  int flags = fcntl(handle, F_GETFL);
  return flags != -1 && (flags & O_NONBLOCK) != 0;
}

}  // namespace

// Takes both values in host order: port 80 is stored as the bytes 0x00 0x50.
Address MakeAddress(uint32_t hostOrderAddress, uint16_t hostOrderPort) {
  Address result{};
  result.length = sizeof(Address);
  result.family = AF_INET;
  result.port = htons(hostOrderPort);
  result.address = htonl(hostOrderAddress);
  return result;
}

int32_t GetLastError() { return tLastError; }

bool Initialize() { return true; }

bool Shutdown() { return true; }

bool CreateTcpSocket(int* handle, int receiveBufferSize, int sendBufferSize) {
  // Close-on-exec so that launched applications do not inherit connections.
  *handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (*handle == -1) {
    SetError(kErrorSocket);
    return false;
  }
  SetBufferSize(*handle, SO_RCVBUF, receiveBufferSize);
  SetBufferSize(*handle, SO_SNDBUF, sendBufferSize);
  // There is no per-socket SIGPIPE switch here: Send() passes MSG_NOSIGNAL instead.
  return true;
}

bool SetBlocking(int handle) {
  if (ChangeFlags(handle, false)) return true;
  SetError(kErrorBlocking);
  return false;
}

bool SetNonBlocking(int handle) {
  if (ChangeFlags(handle, true)) return true;
  SetError(kErrorNonBlocking);
  return false;
}

namespace {

enum class ConnectResult { kConnected, kInProgress, kFailed };

// A blocking connect interrupted by a signal goes on in the background: wait for its outcome.
bool FinishInterruptedConnect(int handle) {
  // Poll waits without limit for the socket to become writable, which happens on success and on
  // failure alike; SO_ERROR then tells which.
  pollfd entry{handle, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&entry, 1, -1);
  } while (ready == -1 && errno == EINTR);
  if (ready != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  // Hands the outcome to ConnectSocket through errno, where a failed connect would have left it.
  errno = error;
  return error == 0;
}

// Closes the socket when the connect failed outright.
ConnectResult ConnectSocket(int handle, const Address* address) {
  sockaddr_in target = ToSockaddr(*address);
  if (connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    return ConnectResult::kConnected;
  }
  // GetSocketError reads errno, so nothing that could change it may come between connect and this
  // test. A connect in progress leaves the socket open and records no error.
  if (GetSocketError(kContextConnect) == kConnectInProgress) return ConnectResult::kInProgress;
  if (errno == EINTR && !IsNonBlocking(handle) && FinishInterruptedConnect(handle)) return ConnectResult::kConnected;
  // close can overwrite errno, and callers need the reason for the failed connect.
  int saved = errno;
  close(handle);
  errno = saved;
  SetError(kErrorConnect);
  return ConnectResult::kFailed;
}

}  // namespace

// False covers both a connect still in progress, where the socket stays open, and an outright
// failure, where it has been closed and the caller's handle number is no longer valid.
bool Connect(int handle, const Address* address) {
  return ConnectSocket(handle, address) == ConnectResult::kConnected;
}

// After false, the handle tells the cases apart: a socket still open means the connect is under
// way, to be finished by waiting for readiness and calling CheckConnection.
bool OpenConnection(Address* address, int* handle, int receiveBufferSize, int sendBufferSize, bool blocking) {
  address->family = AF_INET;
  if (!CreateTcpSocket(handle, receiveBufferSize, sendBufferSize)) return false;
  if (!(blocking ? SetBlocking(*handle) : SetNonBlocking(*handle))) {
    CloseSocket(handle);
    return false;
  }
  switch (ConnectSocket(*handle, address)) {
    case ConnectResult::kConnected:
      return true;
    case ConnectResult::kInProgress:
      return false;
    // ConnectSocket has already closed the socket, so only the variable is reset; a second close
    // could hit a descriptor that has since been given the same number.
    case ConnectResult::kFailed:
      break;
  }
  *handle = kInvalidSocket;
  return false;
}

// Returns 0 while nothing is ready, 1 once connected and -1 on failure with the reason in errno.
// Readiness alone is not success: a refused connection also polls as ready, and SO_ERROR then
// holds ECONNREFUSED. Reading SO_ERROR clears it, so the first answer is the one to keep.
int CheckConnection(int handle, int readiness) {
  if ((readiness & (kReadable | kWritable)) == 0) return 0;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = GetSocketError(0);
  if (error == 0) return 1;
  errno = error;
  return -1;
}

bool CreateListenSocket(uint16_t port, int* handle, bool reuseAddress, int backlog, int receiveBufferSize,
                        int sendBufferSize) {
  if (!CreateTcpSocket(handle, receiveBufferSize, sendBufferSize)) return false;
  // The steps run in order and stop at the first failure. Address reuse has to be set before bind
  // to affect it, and the socket is non-blocking before it starts to listen.
  int32_t failure = 0;
  int one = 1;
  if (reuseAddress && setsockopt(*handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    failure = kErrorReuseAddress;
  } else if (!SetNonBlocking(*handle)) {
    failure = kErrorNonBlocking;
  } else {
    sockaddr_in any = ToSockaddr(MakeAddress(INADDR_ANY, port));
    if (bind(*handle, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
      failure = kErrorBind;
    } else if (listen(*handle, backlog) != 0) {
      failure = kErrorListen;
    }
  }
  if (failure == 0) return true;
  // CloseSocket preserves errno, so the system's reason remains available beside the module's
  // code.
  CloseSocket(handle);
  SetError(failure);
  return false;
}

bool Listen(uint16_t port, int* handle, bool reuseAddress, int backlog, int receiveBufferSize, int sendBufferSize) {
  return CreateListenSocket(port, handle, reuseAddress, backlog, receiveBufferSize, sendBufferSize);
}

bool Accept(int listening, int* handle, Address* peer) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // Sockets accepted here do not inherit O_NONBLOCK from the listener (they do on BSD), so the
  // listener's mode is carried over explicitly.
  int flags = SOCK_CLOEXEC | (IsNonBlocking(listening) ? SOCK_NONBLOCK : 0);
  *handle = accept4(listening, reinterpret_cast<sockaddr*>(&from), &length, flags);
  // A non-blocking listener with no connection waiting ends here too, with errno EAGAIN or
  // EWOULDBLOCK.
  if (*handle == -1) {
    SetError(kErrorAccept);
    return false;
  }
  if (peer != nullptr) *peer = FromSockaddr(from);
  return true;
}

// Resetting the handle makes a second call harmless, and restoring errno lets error paths close
// the socket before the cause is read.
bool CloseSocket(int* handle) {
  if (*handle == kInvalidSocket) return true;
  int saved = errno;
  // The mode belongs to the open socket rather than the descriptor, so a duplicate of this
  // descriptor turns blocking too.
  ChangeFlags(*handle, false);
  close(*handle);
  *handle = kInvalidSocket;
  errno = saved;
  return true;
}

// May accept fewer bytes than asked, so the caller must send the rest. Failure is -1 with errno
// set, to be read through GetSocketError; the module's last error is not touched.
long Send(int handle, const void* data, size_t length) { return send(handle, data, length, MSG_NOSIGNAL); }

// For a non-zero length, 0 means that the peer has finished sending.
long Receive(int handle, void* buffer, size_t length) { return recv(handle, buffer, length, 0); }

// Translates errno by the kind of call that set it: EAGAIN after a receive becomes kWouldBlock,
// but after a connect it is returned as it is. Call it before anything else can change errno.
int GetSocketError(int context) {
  int error = errno;
  if (error == 0) return 0;
  if (context == kContextConnect && error == EINPROGRESS) return kConnectInProgress;
  if ((context == kContextSend || context == kContextReceive) && (error == EWOULDBLOCK || error == EAGAIN)) {
    return kWouldBlock;
  }
  return error;
}

}  // namespace Quorvane::Net
