// The bytes of block requests a download cap lets go out, shared by all peers of a session: it
// fills at the cap's rate up to half a second's worth, requests sent spend it, and the last one
// sent may take it below zero. Every block asked for is a block the peer sends, so over any span
// no more is asked than the cap allows in it plus half a second and one block. While it is spent,
// the peer that has waited longest goes next, so that a low cap still reaches every peer.
// No lock: the owner serialises the calls.
#pragma once

#include <cstdint>

namespace Downloader {

class RequestBudget {
 public:
  // Fills the budget up to now (monotonic nanoseconds) at cap bytes per second. True when the
  // caller may send at least one request now: the budget is not spent and no peer that waits
  // longer asked lately. *waitingSince is the caller's own mark (0 when it does not wait): set on
  // a refusal, cleared when it may send.
  bool MayAsk(uint64_t now, uint32_t cap, uint64_t* waitingSince);
  // Takes a request's bytes; true while what is left lets another one go in the same turn.
  bool Spend(uint32_t bytes);

 private:
  double level_ = 0;
  uint64_t lastFill_ = 0;
  uint32_t cap_ = 0;
  // The longest waiting peer's mark, and when it last asked: a peer that went away stops asking,
  // and after a while its mark holds nobody back.
  uint64_t oldestWaiter_ = 0;
  uint64_t oldestAsked_ = 0;
};

}  // namespace Downloader
