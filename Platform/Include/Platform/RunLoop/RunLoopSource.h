// An outside source of work that a run loop waits on beside its own: file descriptors to poll and
// the longest wait it allows. The interface layer's event queue and the window system's event
// connection are such sources. Both calls come on the loop's thread, in the modes the source was
// added for, once per pass; Dispatch always follows Prepare.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

namespace Platform {

class RunLoopSource {
 public:
  virtual ~RunLoopSource() = default;
  // Appends the descriptors to watch; lowers timeoutMs (-1: no limit) to what the source allows,
  // 0 when it has work now.
  virtual void Prepare(std::vector<pollfd>& fds, int& timeoutMs) = 0;
  // After the wait: fds are the ones Prepare appended, with their revents. Answers whether it did
  // any work.
  virtual bool Dispatch(const pollfd* fds, size_t count) = 0;
};

}  // namespace Platform
