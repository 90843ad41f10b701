// Who owns the launcher's end of a loopback connection. The kernel's socket tables
// (/proc/net/tcp and tcp6) name the user of every socket; a launcher run by another user must
// not receive what the applications report.
#pragma once

#include <sys/types.h>

#include "Quorvane/Sys/Net.h"

namespace CommChannel {

enum class ListenerOwner {
  kThisUser,     // every socket found belongs to the user
  kOtherUser,    // at least one belongs to someone else (or the tables cannot be read)
  kNone,         // nothing listens there
};

// Looks at the listening sockets that take connections to target (its address or any address,
// on its port) and, with localEnd, at the accepted end of the connection from localEnd.
ListenerOwner FindListenerOwner(const Quorvane::Net::Address& target, const Quorvane::Net::Address* localEnd,
                                uid_t user);

// Whether the address lies in 127.0.0.0/8.
bool IsLoopback(const Quorvane::Net::Address& address);

}  // namespace CommChannel
