/*
 * Runs the channel's connections: Connect does the handshake and starts a read thread, Send writes
 * framed messages, and the read thread passes what arrives to DeliverReply or Dispatch. A Send
 * with a reply buffer parks in WaitForReply until DeliverReply fills the buffer, the connection
 * closes, the time-out passes or the channel stops. The pending table links the two sides, with
 * slot and serial naming one request. A read thread closes its own socket through CloseConnection;
 * other threads only shut it down to wake it.
 */
#include "Shared/CommChannel/QVcc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "ChannelSocket.h"
#include "ListenerOwner.h"
#include "PendingReplies.h"
#include "Shared/CommChannel/MessageReader.h"
#include "Quorvane/Sys/Atomic.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Thread.h"

namespace CommChannel {

namespace Net = Quorvane::Net;
namespace Thread = Quorvane::Thread;
using Quorvane::Thread::ScopedLock;

namespace {

// The longest a read thread waits for input before it looks at the stop flag again: half a second.
constexpr uint64_t kReadWaitMicroseconds = 500000;
constexpr uint32_t kStopPollMilliseconds = 20;
constexpr const char kNoPeerName[] = "<none>";

// A header block: its length, then the 52 bytes.
void EncodeHeaderBlock(const CommBuf& header, uint8_t out[4 + kHeaderSize]) {
  Quorvane::Bytes::StoreLE32(out, kHeaderSize);
  EncodeHeader(header, out + 4);
}

}  // namespace

// Allocated by Connect and freed by ReadThreadMain, or by Connect itself when the thread cannot be
// created. The name is an array, so the thread depends on no string of its creator.
struct CCommChannel::ReadThreadArgument {
  CCommChannel* channel;
  int32_t socket;
  char name[sizeof(Peer::name)];
};

CCommChannel::CCommChannel(int32_t mode, const ChannelSettings& settings)
    : mode_(mode),
      connectTimeoutMicroseconds_(settings.connectTimeoutMicroseconds),
      socketTimeoutMicroseconds_(settings.socketTimeoutMicroseconds),
      replyTimeoutMilliseconds_(settings.replyTimeoutMilliseconds) {
  // Construction is in place on a raw block, so the destructor runs ~PendingReplies by hand before
  // it frees the block.
  void* block = QV_ALLOC(sizeof(PendingReplies));
  pending_ = new (block) PendingReplies;
}

CCommChannel::~CCommChannel() {
  // The flag goes up before anything is woken: a woken thread checks it to tell a stop from a
  // failure, and would otherwise report an error or wait again.
  stopping_.store(true);
  {
    ScopedLock lock(mutex_);
    // Wakes the read threads at once; the sockets themselves are closed by them.
    for (const Peer& peer : peers_) shutdown(peer.socket, SHUT_RDWR);
    const int32_t connected = connectedSocket_.load();
    if (connected != Net::kInvalidSocket) shutdown(connected, SHUT_RDWR);
    // A woken sender sees the stop and frees its own slot. Entries without a waiter need no signal
    // and go with the table.
    pending_->ForEachInUse([](PendingEntry& entry) {
      if (entry.waiter != nullptr) Thread::EventSignal(&entry.waiter->event);
    });
  }
  // Senders inside WaitForReply still use the mutex and the pending table, so both must outlive
  // them. Only sends with a reply buffer are counted.
  for (;;) {
    {
      ScopedLock lock(mutex_);
      if (activeSends_ == 0) break;
    }
    Thread::Sleep(kStopPollMilliseconds);
  }
  JoinFinishedThreads(true);
  connectedSocket_.store(Net::kInvalidSocket);
  // The joined read threads have taken their own sockets off this list; whatever is still on it is
  // closed here.
  for (Peer& peer : peers_) {
    int handle = peer.socket;
    Net::CloseSocket(&handle);
  }
  peers_.clear();
  pending_->~PendingReplies();
  QV_FREE(pending_);
  for (ErrorHook* hook : {&receiveFailureHook_, &sendFailureHook_}) {
    // CallErrorHook holds this mutex while the hook function runs, so a call under way ends before
    // the hook is marked, and a later one finds the mark.
    ScopedLock lock(hook->mutex);
    Thread::CompareAndSwap(0, 1, &hook->destroyed_);
  }
}

void CCommChannel::SetMessageHandler(MessageHandler handler, void* userData) {
  ScopedLock lock(mutex_);
  handler_ = handler;
  handlerUserData_ = userData;
}

void CCommChannel::SetReceiveFailureHook(ErrorHookFunction function, void* userData) {
  ScopedLock lock(receiveFailureHook_.mutex);
  receiveFailureHook_.function = function;
  receiveFailureHook_.userData = userData;
}

void CCommChannel::SetSendFailureHook(ErrorHookFunction function, void* userData) {
  ScopedLock lock(sendFailureHook_.mutex);
  sendFailureHook_.function = function;
  sendFailureHook_.userData = userData;
}

// The hook function's own result is ignored: true says only that it was called. It runs with the
// hook's mutex held, so replacing the function waits for a running call.
bool CCommChannel::CallErrorHook(ErrorHook* hook, int32_t code) {
  if (hook == nullptr) return false;
  ScopedLock lock(hook->mutex);
  if (hook->function == nullptr || std::atomic_ref<int32_t>(hook->destroyed_).load() != 0) return false;
  hook->function(hook->userData, code);
  return true;
}

// Stores the code, reports the text (cut to 511 characters) and returns -1, so that callers can
// write return Fail(...). Success does not reset the last error; it stands until the next failure
// overwrites it.
int32_t CCommChannel::Fail(int32_t code, const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  lastError_.store(code);
  Quorvane::Debug::ReportError(code, 0, "CCommChannel::%s", text);
  return -1;
}

bool CCommChannel::IsConnected(int32_t socket) {
  if (mode_ == kModeClient) socket = connectedSocket_.load();
  // A dropped socket counts as gone although its number stays in connectedSocket_ or the peer list
  // until the read thread has cleaned up.
  if (socket == Net::kInvalidSocket || droppedSocket_.load() == socket) return false;
  if (mode_ == kModeClient) return true;
  ScopedLock lock(mutex_);
  return std::any_of(peers_.begin(), peers_.end(), [socket](const Peer& peer) { return peer.socket == socket; });
}

// Entries leave the list under the mutex and are joined after it is released, so each record is
// joined and released once. With all false only threads that marked themselves finished are taken,
// and the join is short.
void CCommChannel::JoinFinishedThreads(bool all) {
  Quorvane::STL::Vector<Thread::ThreadRecord*> done;
  {
    ScopedLock lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (all || it->finished) {
        done.push_back(it->record);
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Outside the mutex: a read thread still running takes it on its way out.
  for (Thread::ThreadRecord* record : done) {
    Thread::JoinThread(record);
    Thread::ReleaseThread(record);
  }
}

// Checks the arguments, checks the listener's owner before and after connecting, then exchanges
// the connect message and starts the read thread. The channel mutex is held through the whole
// handshake, so no send can slip in before the launcher has accepted, and other users of the mutex
// wait as long as the time-outs allow.
int32_t CCommChannel::Connect(int32_t port, const char* host, Thread::ThreadRecord** readThread) {
  if (readThread != nullptr) *readThread = nullptr;
  if (host == nullptr || host[0] == '\0') return Fail(kErrorNoHost, "Connect - no host name");
  {
    ScopedLock lock(mutex_);
    if (handler_ == nullptr) return Fail(kErrorNoHandler, "Connect - no message handler");
  }
  // Reaps the read thread of an earlier connection, which cannot join itself.
  JoinFinishedThreads(false);

  enum class Outcome { kConnected, kFailed, kSendFailed, kReceiveFailed } outcome = Outcome::kFailed;
  {
    ScopedLock lock(mutex_);
    if (connectedSocket_.load() != Net::kInvalidSocket) return Fail(kErrorNoConnection, "Connect - already connected");
    std::snprintf(host_, sizeof host_, "%s", host);
    port_ = port;
    Net::Address address{};
    if (port <= 0 || port > 65535) return Fail(kErrorNoConnection, "Connect - port %d", port);
    if (!Net::ResolveHost(host_, &address)) return Fail(kErrorNoConnection, "Connect - cannot resolve %s", host_);
    address.port = htons(static_cast<uint16_t>(port));
    // The launcher is a local program: anything but loopback, or a listener of another user,
    // is treated as no launcher at all.
    if (!IsLoopback(address)) return Fail(kErrorNoConnection, "Connect - %s is not a loopback address", host_);
    const uid_t user = geteuid();
    // Only a foreign owner ends the attempt here. With kNone the connect below is still tried, and
    // the second check then insists on kThisUser.
    if (FindListenerOwner(address, nullptr, user) == ListenerOwner::kOtherUser) {
      return Fail(kErrorNoConnection, "Connect - the listener on port %d belongs to another user", port);
    }
    int handle = Socket::ConnectWithTimeout(address, connectTimeoutMicroseconds_);
    if (handle == Net::kInvalidSocket) return Fail(kErrorNoConnection, "Connect - no connection to %s:%d", host_, port);
    // Checked again on the connection made: the accepted end and the listener now exist.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length);
    const Net::Address localEnd = Net::MakeAddress(ntohl(local.sin_addr.s_addr), ntohs(local.sin_port));
    if (FindListenerOwner(address, &localEnd, user) != ListenerOwner::kThisUser) {
      Net::CloseSocket(&handle);
      return Fail(kErrorNoConnection, "Connect - the launcher on port %d is not this user's", port);
    }

    CommBuf hello{};
    hello.type = kMessageConnect;
    uint8_t block[4 + kHeaderSize];
    EncodeHeaderBlock(hello, block);
    CommBuf reply{};
    ReadResult received = ReadResult::kFailed;
    if (!Socket::SendAll(handle, block, sizeof block, socketTimeoutMicroseconds_)) {
      outcome = Outcome::kSendFailed;
    } else {
      // The reply is read on this thread, before the read thread exists, so nobody else competes
      // for the bytes.
      Socket::SocketSource source(handle, socketTimeoutMicroseconds_, &stopping_);
      received = ReadMessage(source, &reply);
      FreePayload(&reply);
      // Acceptance is a reply of type 0. The payload is already released, and only the type is
      // used from here on.
      outcome = received == ReadResult::kMessage && reply.type == 0 ? Outcome::kConnected : Outcome::kReceiveFailed;
    }
    if (outcome == Outcome::kConnected) {
      auto* argument = static_cast<ReadThreadArgument*>(QV_ALLOC_ZERO(sizeof(ReadThreadArgument)));
      argument->channel = this;
      argument->socket = handle;
      std::snprintf(argument->name, sizeof argument->name, "%s", kNoPeerName);
      // Set before the thread starts, since the thread's cleanup compares this value with its own
      // socket.
      connectedSocket_.store(handle);
      Thread::ThreadRecord* record = nullptr;
      if (!Thread::CreateThread(&CCommChannel::ReadThreadMain, argument, &record, "QVcc Read Thread", 0, 0)) {
        QV_FREE(argument);
        connectedSocket_.store(Net::kInvalidSocket);
        Net::CloseSocket(&handle);
        return -1;
      }
      // The new thread first takes the channel mutex, still held here, so its entry is in the list
      // before it can look for it to mark itself finished.
      threads_.push_back(ThreadEntry{record, false});
      if (readThread != nullptr) *readThread = record;
      return 0;
    }
    Net::CloseSocket(&handle);
    if (outcome == Outcome::kSendFailed) {
      Fail(kErrorSend, "Connect - sending the connect message to port %d failed", port);
    } else if (received == ReadResult::kMessage) {
      Fail(kErrorReceive, "Connect - the launcher refused the connection (reply type 0x%x)", reply.type);
    } else {
      Fail(kErrorReceive, "Connect - no reply to the connect message from port %d", port);
    }
  }
  // Called after the mutex is released, so the hook may use the channel. Only a failed handshake
  // gets here; the earlier refusals return without a hook call. The hook is given 0, and
  // GetLastError holds the cause.
  CallErrorHook(outcome == Outcome::kSendFailed ? &sendFailureHook_ : &receiveFailureHook_, 0);
  return -1;
}

// Fills in byteOrder, requestId and, when a reply is wanted, the flag in the caller's header, then
// writes header and payload under one hold of the mutex so that two senders' blocks cannot mix.
// Without a reply buffer it returns once the bytes are sent; with one it goes on to WaitForReply.
int32_t CCommChannel::Send(CommBuf* header, ReplyFunction replyFunction, CommBuf* replyBuffer, int32_t socket) {
  QV_ASSERT(header != nullptr);
  ReplyWaiter waiter;
  if (replyBuffer != nullptr) Thread::EventCreate(&waiter.event);
  int32_t slot = -1;
  uint64_t serial = 0;
  bool sendFailed = false;
  {
    ScopedLock lock(mutex_);
    const uint64_t now = NowMilliseconds();
    pending_->Expire(now);
    if (socket == Net::kInvalidSocket && mode_ == kModeServer) {
      Thread::EventClose(&waiter.event);
      return Fail(kErrorNoDestination, "Send - no destination socket");
    }
    const int32_t connected = connectedSocket_.load();
    if (socket == Net::kInvalidSocket) socket = connected;
    // In client mode a socket given explicitly must be the connected one; in server mode it must
    // be a listed peer. Checking under the mutex keeps the socket from being closed, and its
    // number reused, before the bytes are out.
    const bool known = mode_ == kModeClient ? socket == connected && socket != Net::kInvalidSocket
                                            : std::any_of(peers_.begin(), peers_.end(),
                                                          [socket](const Peer& peer) { return peer.socket == socket; });
    header->byteOrder = IsBigEndianHost() ? 1 : kLittleEndian;
    if (Stopping() || !known) {
      Fail(kErrorSend, "Send - no connection");
      sendFailed = true;
    } else if (header->nDataSize >= kMaxPayloadSize || (header->nDataSize != 0 && header->pData == nullptr)) {
      // The launcher would drop the connection on such a payload.
      Fail(kErrorSend, "Send - payload of %u bytes refused", header->nDataSize);
      sendFailed = true;
    } else {
      if (replyFunction != nullptr || replyBuffer != nullptr) {
        header->flags |= kFlagWantsReply;
        // The slot is taken before the bytes go out, because the reply may arrive as soon as they
        // do. Its id goes into the header, so slot 0 travels as request id 1.
        slot = pending_->Take(replyFunction, replyBuffer, replyBuffer != nullptr ? &waiter : nullptr, socket, now,
                              replyTimeoutMilliseconds_);
        if (slot < 0) {
          Thread::EventClose(&waiter.event);
          return Fail(kErrorPendingFull, "Send - every pending-reply slot is in use");
        }
        header->requestId = pending_->At(slot).id;
        serial = pending_->At(slot).serial;
      } else if ((header->flags & kFlagIsReply) == 0) {
        lastPlainId_ = lastPlainId_ >= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? kFirstPlainId
                                                                                                   : lastPlainId_ + 1;
        header->requestId = lastPlainId_;
      }
      uint8_t block[4 + kHeaderSize];
      EncodeHeaderBlock(*header, block);
      uint8_t prefix[4];
      Quorvane::Bytes::StoreLE32(prefix, header->nDataSize);
      bool sent = Socket::SendAll(socket, block, sizeof block, socketTimeoutMicroseconds_);
      if (sent && header->nDataSize != 0) {
        sent = Socket::SendAll(socket, prefix, sizeof prefix, socketTimeoutMicroseconds_) &&
               Socket::SendAll(socket, header->pData, header->nDataSize, socketTimeoutMicroseconds_);
      }
      if (!sent) {
        // Part of a message may have gone out: the stream cannot be trusted any more, so the
        // connection ends (the read thread notices and closes it, leaving this error standing).
        droppedSocket_.store(socket);
        // The shutdown wakes the read thread, so droppedSocket_ has to be set by then; the other
        // way round the thread could overwrite the send error with a receive error.
        shutdown(socket, SHUT_RDWR);
        if (slot >= 0) pending_->Free(&pending_->At(slot));
        slot = -1;
        Fail(kErrorSend, "Send - sending message type 0x%x failed", header->type);
        sendFailed = true;
      }
    }
    // Counted in the same locked section as the send, so the destructor cannot see zero while this
    // sender is on its way to the wait.
    if (!sendFailed && replyBuffer != nullptr) ++activeSends_;
  }
  if (sendFailed) {
    Thread::EventClose(&waiter.event);
    // Refused payloads and missing connections get here as well as broken sends. A missing
    // destination and a full table have returned earlier, without the hook.
    CallErrorHook(&sendFailureHook_, 0);
    return -1;
  }
  if (replyBuffer == nullptr) return 0;
  const int32_t result = WaitForReply(slot, serial, &waiter);
  Thread::EventClose(&waiter.event);
  return result;
}

// Sleeps on the waiter's event and checks the state again under the mutex after each wake-up,
// since a signal may mean a reply, a closed connection or a stop. Slot and serial are those of the
// entry Send took.
int32_t CCommChannel::WaitForReply(int32_t slot, uint64_t serial, ReplyWaiter* waiter) {
  int32_t result = 0;
  for (;;) {
    uint64_t left = 0;
    {
      ScopedLock lock(mutex_);
      if (waiter->delivered) break;
      // Until delivered is set the slot is still this sender's: Expire and Find leave entries with
      // a waiter alone, and CloseConnection only signals them.
      PendingEntry& entry = pending_->At(slot);
      const uint64_t now = NowMilliseconds();
      // With a start at 5000 and a time-out of 10000 the deadline is 15000: at 14000 there are
      // 1000 ms left, and at 15000 the wait is over.
      const uint64_t deadline = entry.startMilliseconds + entry.timeoutMilliseconds;
      const bool peerGone = mode_ == kModeClient
                                ? connectedSocket_.load() != entry.socket
                                : std::none_of(peers_.begin(), peers_.end(),
                                               [&entry](const Peer& peer) { return peer.socket == entry.socket; });
      if (Stopping() || peerGone || now >= deadline) {
        if (entry.serial == serial) pending_->Free(&entry);
        result = Fail(kErrorNoReply, "Send - no reply %s", Stopping() ? "(the channel stopped)"
                                                          : peerGone ? "(the launcher is gone)"
                                                                     : "within the time-out");
        break;
      }
      left = deadline - now;
    }
    // The cap makes the value fit 32 bits. A longer time-out just takes several rounds.
    Thread::EventWaitTimeout(static_cast<uint32_t>(std::min<uint64_t>(left, 1000000u)), &waiter->event);
  }
  ScopedLock lock(mutex_);
  // The last use of the channel by a waiting sender; from here the destructor may go on.
  --activeSends_;
  return result;
}

// Runs on the read thread. False means that no entry matches, for instance because the reply came
// too late, and leaves the message and its payload to the caller; true means that the payload has
// been handed on or freed.
bool CCommChannel::DeliverReply(CommBuf* message) {
  ReplyFunction function = nullptr;
  int32_t slot = -1;
  uint64_t serial = 0;
  bool toBuffer = false;
  {
    ScopedLock lock(mutex_);
    PendingEntry* entry = pending_->Find(message->requestId, NowMilliseconds());
    if (entry == nullptr) return false;
    function = entry->function;
    toBuffer = entry->buffer != nullptr;
    slot = static_cast<int32_t>(message->requestId) - 1;
    serial = entry->serial;
    // Without a buffer the slot is free before the function runs, so a send made by the function
    // can already use it. With a buffer it must stay until the copy below.
    if (!toBuffer) pending_->Free(entry);
  }
  // No mutex is held, so the function may send. It must not wait for a reply on this same
  // connection, though: this thread is the one that would have to read it.
  if (function != nullptr) function(message, handlerUserData_);
  if (toBuffer) {
    ScopedLock lock(mutex_);
    PendingEntry& entry = pending_->At(slot);
    // The sender may have timed out while the function ran, which makes its buffer and waiter
    // invalid. If the slot was serial 7 and has been taken again as 8, the mismatch keeps this
    // reply out of the new request's buffer.
    if (entry.id != 0 && entry.serial == serial) {
      // The buffer takes the payload with the header; its sender frees it.
      *entry.buffer = *message;
      entry.buffer->connectionHandler = nullptr;
      entry.waiter->delivered = true;
      // Signalled under the mutex: the sender needs the mutex to see delivered and return, so the
      // waiter on its stack outlives this call.
      Thread::EventSignal(&entry.waiter->event);
      pending_->Free(&entry);
      // The buffer owns the payload now, so the FreePayload below must not see the pointer.
      message->pData = nullptr;
    }
  }
  FreePayload(message);
  return true;
}

// Gives a message to the connection's own handler if there is one, else to the channel's. The
// payload is freed on return, so a handler has to copy what it wants to keep.
void CCommChannel::Dispatch(CommBuf* message, MessageHandler* connectionHandler) {
  message->connectionHandler = nullptr;
  // The notice of a lost connection is the channel's own: one a peer sends is dropped, or a
  // handler would take it for the end of a connection that goes on.
  if (message->type == kMessageDisconnected) {
    FreePayload(message);
    return;
  }
  if (*connectionHandler != nullptr) {
    (*connectionHandler)(handlerUserData_, message);
  } else if (handler_ != nullptr) {
    // Taking over needs both the return value and a handler left in the message. From the next
    // message on, handler_ sees nothing more of this connection.
    if (handler_(handlerUserData_, message) == kHandlerTakesConnection && message->connectionHandler != nullptr) {
      *connectionHandler = message->connectionHandler;
    }
  }
  FreePayload(message);
}

// Closing and removing happen under one hold of the mutex, so a Send finds the socket either
// usable or unknown.
void CCommChannel::CloseConnection(int32_t socket) {
  ScopedLock lock(mutex_);
  peers_.erase(std::remove_if(peers_.begin(), peers_.end(), [socket](const Peer& peer) { return peer.socket == socket; }),
               peers_.end());
  int handle = socket;
  Net::CloseSocket(&handle);
  // The system may give the same number to the next connection, which would otherwise count as
  // dropped from the start.
  if (droppedSocket_.load() == socket) droppedSocket_.store(Net::kInvalidSocket);
  if (mode_ == kModeClient && connectedSocket_.load() == socket) connectedSocket_.store(Net::kInvalidSocket);
  // Nothing can answer on a closed connection: waiting senders learn it now, the rest go.
  pending_->ForEachInUse([this, socket](PendingEntry& entry) {
    if (entry.socket != socket) return;
    if (entry.waiter != nullptr) {
      // The waiter is only woken and frees its slot itself. Since the socket is off the lists by
      // now, it finds the peer gone.
      Thread::EventSignal(&entry.waiter->event);
    } else {
      pending_->Free(&entry);
    }
  });
}

int32_t CCommChannel::ReadThreadMain(void* argument) {
  auto* start = static_cast<ReadThreadArgument*>(argument);
  start->channel->RunReadThread(start->socket, start->name);
  QV_FREE(start);
  return 0;
}

// Serves one connection from its entry in the peer list to its close: reads message after message,
// then reports a failure, tells the connection's handler and cleans up. Handlers and reply
// functions run on this thread, so a slow one holds up all further reading from the peer.
void CCommChannel::RunReadThread(int32_t socket, const char* peerName) {
  {
    ScopedLock lock(mutex_);
    auto it = std::find_if(peers_.begin(), peers_.end(), [socket](const Peer& peer) { return peer.socket == socket; });
    if (it == peers_.end()) {
      peers_.push_back(Peer{socket, {}});
      it = peers_.end() - 1;
    }
    std::snprintf(it->name, sizeof it->name, "%s", peerName);
  }
  MessageHandler connectionHandler = nullptr;
  bool failed = false;
  while (!Stopping()) {
    // Waiting for readability first keeps an idle connection apart from a message that stalls
    // halfway: the socket time-out applies only once a message has begun.
    if (!Socket::WaitReadable(socket, kReadWaitMicroseconds) || Stopping()) continue;
    CommBuf message{};
    Socket::SocketSource source(socket, socketTimeoutMicroseconds_, &stopping_);
    const ReadResult result = ReadMessage(source, &message);
    if (result != ReadResult::kMessage) {
      // A stop or a failed send explains the broken read; the first is no error, and the second
      // has already set its own.
      if (Stopping() || droppedSocket_.load() == socket) break;
      if (result == ReadResult::kNoMemory) {
        Fail(kErrorNoMemory, "read thread - no memory for a payload");
      } else {
        Fail(kErrorReceive, "read thread - %s", result == ReadResult::kMalformed ? "malformed message, connection dropped"
                                                                               : "receiving failed");
      }
      failed = true;
      break;
    }
    message.socket = socket;
    // A reply that matches no entry is not lost but goes to the handlers like any other message.
    if ((message.flags & kFlagIsReply) != 0 && DeliverReply(&message)) continue;
    Dispatch(&message, &connectionHandler);
  }
  // A connection the peer broke is a failed read for the owner: nothing would tell it otherwise
  // until its next send.
  if (failed) CallErrorHook(&receiveFailureHook_, 0);
  {
    ScopedLock lock(mutex_);
    // Off the list before the notice below, so in server mode a handler asking IsConnected is told
    // no. The socket stays open until CloseConnection, so the number in the notice cannot yet
    // belong to another connection.
    peers_.erase(std::remove_if(peers_.begin(), peers_.end(), [socket](const Peer& peer) { return peer.socket == socket; }),
                 peers_.end());
  }
  // Only a handler that took over the connection is told; without one, handler_ gets no notice.
  // During a stop nobody is.
  if (!Stopping() && connectionHandler != nullptr) {
    CommBuf gone{};
    gone.type = kMessageDisconnected;
    gone.socket = socket;
    connectionHandler(handlerUserData_, &gone);
  }
  CloseConnection(socket);
  ScopedLock lock(mutex_);
  // The last step, after which the next Connect may join this thread. When the destructor has
  // already taken the entry, nothing matches and nothing needs marking.
  Thread::ThreadRecord* self = Thread::GetCurrentThreadRecord();
  for (ThreadEntry& entry : threads_) {
    if (entry.record == self) entry.finished = true;
  }
}

}  // namespace CommChannel
