// A file-system layer for tests that makes chosen requests fail, to show that a failure loses
// no data. It is pushed on the file stack on first use and stays there (layers are never
// removed); while disarmed it passes every request down.
#pragma once

#include <cstdint>

namespace QuorvaneTest {

// Read covers Read and ReadAt, Write covers Write and WriteAt.
enum class FaultOperation { kOpen, kRead, kWrite, kMove, kDelete, kCreateDirectory, kRemoveDirectory };

class FaultLayer {
 public:
  static void Install();
  // The n-th request of the operation from now on (n >= 1) fails with the code as last error
  // and an entry "Injected fault - <path>" (facility 1); with sticky, every later one fails too.
  static void FailNth(FaultOperation operation, int n, bool sticky = false, int32_t code = 8);
  // The n-th read from now on succeeds with no bytes, as if the file ended there.
  static void EndFileAtNthRead(int n);
  // Disarms every fault and clears the counts.
  static void Reset();
  // Requests of the operation that reached the layer since the last Reset.
  static int Seen(FaultOperation operation);
  static int Fired();
};

// Arms a fault for one scope.
class ScopedFault {
 public:
  ScopedFault(FaultOperation operation, int n, bool sticky = false, int32_t code = 8) {
    FaultLayer::FailNth(operation, n, sticky, code);
  }
  ~ScopedFault() { FaultLayer::Reset(); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

}  // namespace QuorvaneTest
