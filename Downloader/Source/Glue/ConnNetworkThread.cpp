// The "Run Network Thread": one per process, it waits in poll for every listener and connection
// (and a wake-up descriptor that owners signal), then accepts, completes connects, receives and
// flushes send queues, and runs the owners' callbacks. Each connection gets at most a budget of
// reads per pass, so one busy peer cannot starve the others. Between passes it moves closed
// records through the closing states and frees their slots once they have lingered.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ConnLayer.h"
#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Net::Conn::Detail {

namespace {

// One buffer of this size serves every connection, because a single thread does all the reading.
// Receive also takes a read shorter than this as the sign that the socket is drained.
constexpr size_t kReceiveBufferSize = 65536;
// Comes to 262144 bytes, so a peer that keeps its socket full gets four full reads before the
// others have their turn.
constexpr size_t kReadBudget = 4 * kReceiveBufferSize;  // per connection and pass
constexpr size_t kSendBudget = 1 << 20;                  // per connection and pass
// Connections beyond this stay in the kernel's backlog, and the listener simply polls readable
// again in the next pass.
constexpr int kMaxAcceptsPerPass = 16;
// Upper bound in milliseconds for one poll. Nearer deadlines shorten it, and a signal on the wake
// descriptor ends it early.
constexpr int32_t kIdleWait = 500;
constexpr int32_t kMaintenancePeriod = 1000;
constexpr int32_t kLongIdleStart = 1000;

enum class Watch { kWake, kListener, kConnecting, kConnected };

// Describes the pollfd at the same index of fds_. The record is null for the wake descriptor
// alone, so the loop in Cycle has to test it before stamping times.
struct Watched {
  ConnRecord* record;
  Watch kind;
};

// An accepted socket on its way from AcceptFrom to AdmitAccepted. Nothing else owns the socket in
// between, so each entry must end either in a record or in CloseSocket.
struct Accepted {
  ConnRecord* listener;
  int socket;
  Address peer;
};

class NetworkThread {
 public:
  NetworkThread()
      : layer_(TheLayer()),
        buffer_(static_cast<uint8_t*>(Memory::AllocateTagged(kReceiveBufferSize, 0, "Conn", 0, "ReceiveBuffer"))) {}
  ~NetworkThread() { Memory::Free(buffer_); }
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  // Setting the maintenance time to now makes the first cycle run Maintenance at once.
  int32_t Run() {
    nextMaintenance_ = NowMilliseconds();
    while (!layer_.threadStop.load()) Cycle();
    return 0;
  }

 private:
  // One pass. Maintenance, which frees slots, comes before BuildWatchList, so it cannot free a
  // slot between the making of the list and the use of its raw record pointers.
  void Cycle() {
    uint32_t now = NowMilliseconds();
    // The flag is cleared before the work starts, so a request raised while Maintenance runs,
    // including the one it raises itself, is still there for the next cycle.
    if (layer_.maintenanceDue.exchange(false) || Elapsed(now, nextMaintenance_) >= 0) Maintenance(now);
    int32_t wait = Elapsed(nextMaintenance_, now);
    if (wait > kIdleWait) wait = kIdleWait;
    StartWaitingConnect(now, wait);
    BuildWatchList(now, wait);
    // Maintenance may have just delivered closed events and asked for another run. Poll then only
    // looks at the descriptors without sleeping.
    if (layer_.maintenanceDue.load()) wait = 0;
    // A maintenance time already passed gives a negative wait, which poll would take as "no time
    // limit".
    if (wait < 0) wait = 0;
    const int ready = poll(fds_.data(), fds_.size(), wait);
    if (ready < 0) return;  // interrupted: the next cycle looks again
    // Poll may have slept for hundreds of milliseconds, so the clock is read again before it is
    // used for time stamps.
    now = NowMilliseconds();
    // The stop flag is tested before each entry, so a stop does not have to wait for the rest of
    // the list. AdmitAccepted still runs afterwards and deals with sockets already accepted.
    for (size_t i = 0; i < fds_.size() && !layer_.threadStop.load(); ++i) {
      const short events = fds_[i].revents;
      ConnRecord* record = watched_[i].record;
      if (events == 0) {
        if (record != nullptr) record->lastIdlePoll = now;
        continue;
      }
      if (record != nullptr) record->lastPoll = now;
      switch (watched_[i].kind) {
        case Watch::kWake:
          DrainWake();
          break;
        case Watch::kListener:
          AcceptFrom(record, fds_[i].fd, now);
          break;
        case Watch::kConnecting:
          CheckConnect(record, events, now);
          break;
        case Watch::kConnected:
          // Hang-ups and errors go through Receive as well: recv first hands over what is still
          // buffered, then returns 0 or the error, and that closes the socket with the right
          // reason.
          if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) Receive(record, now);
          // Receive may just have closed the socket, so it is looked up again before flushing.
          if ((events & (POLLOUT | POLLERR)) != 0 && record->socket.load() >= 0) Flush(record, now);
          break;
      }
    }
    AdmitAccepted(now);
  }

  // The loop ends when read has nothing more to give, so the descriptor has to be non-blocking;
  // with a blocking one the thread would hang here.
  void DrainWake() {
    layer_.wakePending.store(false);
    uint64_t count;
    while (read(layer_.wakeDescriptor, &count, sizeof count) > 0) {
    }
  }

  // One waiting connect per slot of 250 ms, while fewer than 40 attempts are in progress.
  void StartWaitingConnect(uint32_t now, int32_t& wait) {
    if (layer_.waitingCount.load() <= 0) return;
    uint32_t last = layer_.lastWaitingStart.load();
    const int32_t since = Elapsed(now, last);
    // A stamp more than 1000 ms old, or one that seems to lie ahead of now, is replaced by now -
    // 250, which makes due 250 - 250 = 0. Without this, a stamp 100 ms ahead would give a due time
    // of 350 ms, longer than a whole slot.
    if (since < 0 || since > kLongIdleStart) {
      last = now - kWaitingConnectSpacing;
      layer_.lastWaitingStart.store(last);
    }
    // With the last start 100 ms ago, 150 ms are left, and the poll is shortened to that so the
    // next connect starts on time.
    const int32_t due = static_cast<int32_t>(kWaitingConnectSpacing) - Elapsed(now, last);
    if (due > 0) {
      if (due < wait) wait = due;
      return;
    }
    // The slot counts as used even if the attempt limit or a missing candidate stops the start
    // below; the next look comes a slot later, not in every pass.
    layer_.lastWaitingStart.store(now);
    if (wait > static_cast<int32_t>(kWaitingConnectSpacing)) wait = kWaitingConnectSpacing;
    if (layer_.attemptsInProgress.load() >= kMaxAttemptsInProgress) return;
    ConnRecord* candidate = nullptr;
    {
      // Wherever both locks are needed, queues is taken before storage, here as in BuildWatchList,
      // Maintenance and GetConnectionStats. The opposite order in one place could deadlock with
      // the others.
      Thread::ScopedLock queues(layer_.queues);
      Thread::ScopedLock storage(layer_.storage);
      for (ConnId id : layer_.active) {
        // A queued id can outlive its record. Comparing it with the record's own id shows whether
        // the slot has been freed or given to another connection since.
        ConnRecord* record = SlotRecord(id & kIndexMask);
        if (record->id == id && record->state.load() == kStateWaiting && !record->closeRequested.load()) {
          candidate = record;
          break;
        }
      }
    }
    if (candidate == nullptr) return;
    // The record leaves the waiting count here, and StartConnect runs after both locks have been
    // released.
    layer_.waitingCount.fetch_sub(1);
    StartConnect(candidate, now);
  }

  // Rebuilds the poll set from the queues for each pass. fds_ and watched_ must be pushed in
  // pairs, since Cycle matches them by index. Wait is only ever shortened here, never lengthened.
  void BuildWatchList(uint32_t now, int32_t& wait) {
    fds_.clear();
    watched_.clear();
    fds_.push_back({layer_.wakeDescriptor, POLLIN, 0});
    watched_.push_back({nullptr, Watch::kWake});
    expired_.clear();
    broken_.clear();
    {
      Thread::ScopedLock queues(layer_.queues);
      Thread::ScopedLock storage(layer_.storage);
      for (ConnId id : layer_.listening) {
        ConnRecord* record = SlotRecord(id & kIndexMask);
        const int handle = record->socket.load();
        if (record->id != id || record->state.load() != kStateListening || handle < 0) continue;
        fds_.push_back({handle, POLLIN, 0});
        watched_.push_back({record, Watch::kListener});
      }
      for (ConnId id : layer_.active) {
        ConnRecord* record = SlotRecord(id & kIndexMask);
        // Records that are closing need no polling; Maintenance picks them up from the same flags.
        if (record->id != id || record->closeRequested.load() || record->socketClosed.load()) continue;
        const int handle = record->socket.load();
        if (handle < 0) continue;
        switch (record->state.load()) {
          case kStateConnecting:
            if (record->hasDeadline) {
              // A deadline 120 ms away limits the poll to 120 ms. At zero or below, the record
              // goes to expired_ and is dealt with once the locks are released, because failing it
              // calls the owner.
              const int32_t left = Elapsed(record->connectDeadline, now);
              if (left <= 0) {
                expired_.push_back(record);
                continue;
              }
              if (left < wait) wait = left;
            }
            // A non-blocking connect reports its end, good or bad, by making the socket writable.
            fds_.push_back({handle, POLLOUT, 0});
            watched_.push_back({record, Watch::kConnecting});
            break;
          case kStateConnected:
            if (record->broken.load()) {
              broken_.push_back(record);
              continue;
            }
            // Writability is asked for only while bytes are queued. An idle socket is nearly
            // always writable, so asking without need would make poll return at once in every
            // pass.
            fds_.push_back({handle, static_cast<short>(POLLIN | (record->queued.load() != 0 ? POLLOUT : 0)), 0});
            watched_.push_back({record, Watch::kConnected});
            break;
          default:
            break;
        }
      }
    }
    for (ConnRecord* record : expired_) {
      // The thread may have been held up past the deadline: a connect that completed meanwhile stands.
      pollfd one{record->socket.load(), POLLOUT, 0};
      if (poll(&one, 1, 0) > 0) CheckConnect(record, one.revents, now);
      // CheckConnect may already have settled the attempt. Only one still in the connecting state
      // times out, otherwise attemptsInProgress would be lowered twice for it.
      if (record->state.load() == kStateConnecting) FailConnect(record, ETIMEDOUT, now);
    }
    for (ConnRecord* record : broken_) CloseRecordSocket(record, record->closeReason.load());
    // These records have changed state but are not in the list just built, so the poll does not
    // sleep and the next cycle sees them anew.
    if (!expired_.empty() || !broken_.empty()) wait = 0;
  }

  // Turns poll events into the bits CheckConnection takes; an error sets both. Its result is read
  // as 0 for still undecided, negative for failed with errno as the reason, and positive for
  // connected.
  void CheckConnect(ConnRecord* record, short events, uint32_t now) {
    int bits = 0;
    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) bits |= kReadable;
    if ((events & (POLLOUT | POLLERR)) != 0) bits |= kWritable;
    const int result = CheckConnection(record->socket.load(), bits);
    if (result == 0) return;
    if (result < 0) {
      FailConnect(record, errno != 0 ? errno : ECONNREFUSED, now);
      return;
    }
    // Addresses and state are set before the callback, so an owner that looks at its connection
    // from there finds it connected and complete.
    ReadSocketAddresses(record);
    record->state.store(kStateConnected);
    RecordAddressStatus(record->remote, kAddressConnected, now);
    layer_.attemptsInProgress.fetch_sub(1);
    uint32_t none = 0;
    Deliver(record, kEventConnected, nullptr, &none);
  }

  // The state stored last matters: Maintenance takes kStateConnectFailed straight to closed, while
  // any lower state would bring the owner a closed event on top of this one.
  void FailConnect(ConnRecord* record, int reason, uint32_t now) {
    RecordAddressStatus(record->remote, kAddressConnectFailed, now);
    CloseRecordSocket(record, reason);
    layer_.attemptsInProgress.fetch_sub(1);
    uint32_t none = 0;
    Deliver(record, kEventConnectFailed, nullptr, &none);
    record->state.store(kStateConnectFailed);
    layer_.connectFailures.fetch_add(1);
  }

  void Receive(ConnRecord* record, uint32_t now) {
    size_t budget = kReadBudget;
    while (budget > 0) {
      // The socket is read again in each round, since the owner's callback in DeliverData can lead
      // to a close.
      const int handle = record->socket.load();
      if (handle < 0) return;
      const long got = recv(handle, buffer_, kReceiveBufferSize, MSG_DONTWAIT);
      record->lastReceive = now;
      // Zero means the peer ended its sending side in an orderly way, so the close reason is 0,
      // not an error number.
      if (got == 0) {
        CloseRecordSocket(record, 0);
        return;
      }
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) CloseRecordSocket(record, errno);
        return;
      }
      DeliverData(record, static_cast<uint32_t>(got));
      if (static_cast<size_t>(got) < kReceiveBufferSize) return;  // drained
      // Taking off no more than what is left keeps the unsigned budget from wrapping round. Full
      // reads bring it to zero after four rounds.
      budget -= budget < static_cast<size_t>(got) ? budget : static_cast<size_t>(got);
    }
  }

  // Held bytes come first; whatever the owner leaves is held for the next delivery.
  void DeliverData(ConnRecord* record, uint32_t got) {
    uint8_t* bytes = buffer_;
    uint32_t length = got;
    uint8_t* joined = nullptr;
    // Held and new bytes are joined so the owner sees one unbroken run. With 100 held and 400
    // received it is offered 500; if it takes 450, the last 50 move to the front of joined, which
    // becomes the new held buffer.
    if (record->heldLength != 0) {
      length = record->heldLength + got;
      joined = static_cast<uint8_t*>(Memory::AllocateTagged(length, 0, "Conn", 0, "HeldBytes"));
      std::memcpy(joined, record->held, record->heldLength);
      std::memcpy(joined + record->heldLength, buffer_, got);
      // The old buffer is detached before the callback runs, so the record never points at freed
      // memory while the owner is in control.
      Memory::Free(record->held);
      record->held = nullptr;
      record->heldLength = 0;
      bytes = joined;
    }
    // Goes in as the number of bytes offered and comes back as the number taken. An owner that
    // leaves it alone has consumed everything.
    uint32_t consumed = length;
    if (!Deliver(record, kEventData, bytes, &consumed)) consumed = length;  // no owner: dropped
    // A count above the length would make the unsigned remainder below wrap to a huge value.
    if (consumed > length) consumed = length;
    const uint32_t left = length - consumed;
    if (left != 0) {
      if (joined != nullptr) {
        std::memmove(joined, joined + consumed, left);
        record->held = joined;
        joined = nullptr;
      } else {
        // The bytes lie in the shared receive buffer, which the next read overwrites, so the rest
        // needs a copy of its own.
        record->held = static_cast<uint8_t*>(Memory::AllocateTagged(left, 0, "Conn", 0, "HeldBytes"));
        std::memcpy(record->held, bytes + consumed, left);
      }
      record->heldLength = left;
    }
    Memory::Free(joined);
  }

  // Writes queued chunks under the record's io lock until the queue is empty, the budget is spent
  // or the socket takes no more. What remains keeps queued above zero, which makes BuildWatchList
  // ask for POLLOUT again.
  void Flush(ConnRecord* record, uint32_t now) {
    Thread::ScopedLock io(record->io);
    size_t budget = kSendBudget;
    while (record->sendHead != nullptr && budget > 0) {
      const int handle = record->socket.load();
      if (handle < 0) return;
      // The queued chunks in one write, up to the budget.
      iovec parts[kFlushParts];
      size_t count = 0, total = 0;
      for (SendChunk* chunk = record->sendHead; chunk != nullptr && count < kFlushParts && total < budget;
           chunk = chunk->next) {
        parts[count] = {chunk->Bytes() + chunk->offset, chunk->length - chunk->offset};
        // The budget is compared before a chunk is added, so the last chunk may carry total past
        // it.
        total += parts[count].iov_len;
        ++count;
      }
      const long sent = SendParts(handle, parts, count);
      record->lastSend.store(now);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) CloseRecordSocket(record, errno);
        return;
      }
      const auto written = static_cast<uint32_t>(sent);
      // Both counts drop by what the kernel really took, not by what was offered.
      record->queued.fetch_sub(written);
      layer_.queuedTotal.fetch_sub(written);
      budget -= budget < written ? budget : written;
      // Walks the written bytes off the queue. With chunks of 300 and 500 and 400 written, the
      // first is freed and the second stays at the head with its offset moved on by 100.
      for (uint32_t left = written; left > 0;) {
        SendChunk* chunk = record->sendHead;
        const uint32_t rest = chunk->length - chunk->offset;
        if (left < rest) {
          chunk->offset += left;
          break;
        }
        left -= rest;
        record->sendHead = chunk->next;
        // The tail pointed at the chunk about to be freed, so it is cleared along with the head.
        if (record->sendHead == nullptr) record->sendTail = nullptr;
        Memory::FreeTagged(chunk, 0, "Conn", 0, "QueuedData");
      }
      if (written < total) return;  // the socket is full
    }
  }

  void AcceptFrom(ConnRecord* listener, int handle, uint32_t now) {
    // Listeners are switched under the queues lock: the listener may have been switched off (and
    // its descriptor number reused) since the watch list was made.
    Thread::ScopedLock queues(layer_.queues);
    if (listener->state.load() != kStateListening || listener->socket.load() != handle) return;
    for (int i = 0; i < kMaxAcceptsPerPass; ++i) {
      int socket = -1;
      Address peer{};
      if (!Accept(handle, &socket, &peer)) {
        // An empty backlog or an interruption is normal and is not counted as a failure.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) layer_.acceptFailures.fetch_add(1);
        return;
      }
      RecordAddressStatus(peer, kAddressAccepted, now);
      // Only parked here, because the queues lock is held and admission calls the owner.
      accepted_.push_back({listener, socket, peer});
    }
  }

  // Gives each parked socket a record that inherits callback, context and detached flag from its
  // listener. When no slot is to be had, the socket is closed and the peer sees the connection
  // end.
  void AdmitAccepted(uint32_t now) {
    for (const Accepted& entry : accepted_) {
      const ConnId id = NewConn();
      if (id == 0) {
        int socket = entry.socket;
        CloseSocket(&socket);
        continue;
      }
      ConnRecord* record = SlotRecord(id & kIndexMask);
      {
        Thread::ScopedLock storage(layer_.storage);
        record->callback = entry.listener->callback;
        record->context = entry.listener->context;
        record->detached.store(entry.listener->detached.load());
      }
      layer_.accepted.fetch_add(1);
      record->remote = entry.peer;
      record->outgoing = false;
      record->socket.store(entry.socket);
      SetNonBlocking(entry.socket);
      ReadSocketAddresses(record);
      record->state.store(kStateConnected);
      uint32_t none = 0;
      // The owner hears of the connection before its id joins the active queue, and with no lock
      // held. Polling starts with the next watch list, so data events can only follow this one.
      Deliver(record, kEventConnected, nullptr, &none);
      Thread::ScopedLock queues(layer_.queues);
      layer_.active.push_back(id);
    }
    accepted_.clear();
    (void)now;
  }

  // Moves finished records to the closing queue and takes the closing ones through their states:
  // an event 2 for each that needs one, then 5 s of lingering, then the slot is free again.
  void Maintenance(uint32_t now) {
    notify_.clear();
    uint32_t next = now + kMaintenancePeriod;
    {
      Thread::ScopedLock queues(layer_.queues);
      Thread::ScopedLock storage(layer_.storage);
      // Both loops compact their queue in place: kept is the next position to write and never
      // passes i. Ids whose slot has moved on are dropped on the way.
      size_t kept = 0;
      for (size_t i = 0; i < layer_.active.size(); ++i) {
        const ConnId id = layer_.active[i];
        ConnRecord* record = SlotRecord(id & kIndexMask);
        if (record->id != id) continue;
        const int state = record->state.load();
        bool move = record->socketClosed.load() || state == kStateConnectFailed || state == kStateClosePending ||
                    state == kStateClosed;
        // A close requested before the connection came about ends here, so its share of the
        // waiting or attempt count is given back here too. The state stored next earns the owner
        // its closed event.
        if (!move && record->closeRequested.load()) {
          if (state == kStateWaiting) layer_.waitingCount.fetch_sub(1);
          if (state == kStateConnecting) layer_.attemptsInProgress.fetch_sub(1);
          record->state.store(kStateClosePending);
          move = true;
        }
        if (move) {
          // The second loop runs over this queue in the same pass, so a record just moved is also
          // taken through its first closing step now.
          layer_.closing.push_back(id);
          layer_.movedToClosing.fetch_add(1);
        } else {
          layer_.active[kept++] = id;
        }
      }
      layer_.active.resize(kept);

      kept = 0;
      for (size_t i = 0; i < layer_.closing.size(); ++i) {
        const ConnId id = layer_.closing[i];
        ConnRecord* record = SlotRecord(id & kIndexMask);
        if (record->id != id) continue;
        // Someone still holds the pointer from AcquireConn. The record waits unchanged until
        // ReleaseConn has brought the count down to zero.
        if (record->references > 0) {
          layer_.closing[kept++] = id;
          continue;
        }
        if (record->socket.load() >= 0) CloseRecordSocket(record, 0, false);
        int state = record->state.load();
        if (state == kStateConnectFailed) state = kStateClosed;  // its event 3 stands for the close
        // Relies on the numeric order of the states: anything below kStateConnectFailed has not
        // told its owner about an end yet.
        if (state < kStateConnectFailed) state = kStateClosePending;
        if (state == kStateClosePending) notify_.push_back(record);
        if (state == kStateClosed) {
          state = kStateLingering;
          record->lingerDeadline = now + kLingerMilliseconds;
        }
        record->state.store(state);
        if (state == kStateLingering) {
          const int32_t left = Elapsed(record->lingerDeadline, now);
          if (left <= 0) {
            // The queues must go before the slot: once the slot is free it can be handed out
            // again, and ClearRecord nulls the buffer pointers without freeing them. FreeConnSlot
            // takes the storage lock already held here, so that lock has to be re-entrant.
            FreeQueues(record);
            FreeConnSlot(id);
            continue;
          }
          // A linger that ends in 300 ms brings the next run forward to then, instead of the usual
          // 1000 ms.
          if (Elapsed(record->lingerDeadline, next) < 0) next = record->lingerDeadline;
        }
        layer_.closing[kept++] = id;
      }
      layer_.closing.resize(kept);
    }
    // Callbacks run only now, with both locks released. The length argument carries the close
    // reason for this event. Storing kStateClosed afterwards lets the next run start the linger,
    // and maintenanceDue makes that run follow at once.
    for (ConnRecord* record : notify_) {
      uint32_t reason = static_cast<uint32_t>(record->closeReason.load());
      Deliver(record, kEventClosed, nullptr, &reason);
      record->state.store(kStateClosed);
    }
    if (!notify_.empty()) layer_.maintenanceDue.store(true);
    nextMaintenance_ = next;
  }

  Layer& layer_;
  // Shared by all connections and valid only until the next recv, hence the copying in
  // DeliverData.
  uint8_t* buffer_;
  uint32_t nextMaintenance_ = 0;
  Quorvane::STL::Vector<pollfd> fds_;
  Quorvane::STL::Vector<Watched> watched_;
  Quorvane::STL::Vector<Accepted> accepted_;
  Quorvane::STL::Vector<ConnRecord*> expired_;
  Quorvane::STL::Vector<ConnRecord*> broken_;
  Quorvane::STL::Vector<ConnRecord*> notify_;
};

}  // namespace

// The thread's entry point; it returns once threadStop is seen, and the receive buffer goes with
// the object on its stack.
int32_t RunNetworkThread(void*) {
  NetworkThread thread;
  return thread.Run();
}

}  // namespace Quorvane::Net::Conn::Detail
