/*
 * Makes chosen file requests fail from a layer on the file stack. The handlers, each bound to its
 * operation at compile time, lead to Intercept, which asks Decide whether the request passes down,
 * fails or reads as end of file. The test arms this through FailNth or EndFileAtNthRead, which
 * fill the operation's slot in gFaults; Decide counts that slot down under gMutex.
 */
#include "support/FaultLayer.h"

#include <mutex>
#include <type_traits>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/FileLayer.h"

namespace QuorvaneTest {

namespace {

using Quorvane::File::FileStackLayer;
using Quorvane::File::FileStackRequest;

// Must equal the number of FaultOperation values, because they index gFaults directly.
constexpr int kOperationCount = 7;

struct Fault {
  int countdown = 0;  // 0: disarmed; otherwise requests left until the one that fails
  bool sticky = false;
  bool firing = false;
  bool endOfFile = false;
  int32_t code = 8;
  int seen = 0;
};

// Guards gFaults and gFired; requests may come from any thread. Taken inside file requests only.
// Everything here is trivially destroyed, so requests that pass at exit still find it.
std::mutex gMutex;
Fault gFaults[kOperationCount];
int gFired = 0;
static_assert(std::is_trivially_destructible_v<Fault>);

enum class Outcome { kPass, kFail, kEndOfFile };

// Counts and decides in one step under the lock, so a single request brings the countdown to 0.
// Armed with 3, it goes 2, 1, 0 and the third request fires. A fault that is not sticky then stops
// firing, while a sticky one goes on.
Outcome Decide(FaultOperation operation, int32_t* code) {
  std::lock_guard<std::mutex> lock(gMutex);
  Fault& fault = gFaults[static_cast<int>(operation)];
  ++fault.seen;
  if (!fault.firing && fault.countdown > 0 && --fault.countdown == 0) fault.firing = true;
  if (!fault.firing) return Outcome::kPass;
  if (!fault.sticky) fault.firing = false;
  ++gFired;
  *code = fault.code;
  return fault.endOfFile ? Outcome::kEndOfFile : Outcome::kFail;
}

// Decide has released the lock by the time the request goes down, so the lower layers run without
// it.
bool Intercept(FaultOperation operation, FileStackLayer* self, FileStackRequest* request) {
  int32_t code = 0;
  switch (Decide(operation, &code)) {
    case Outcome::kPass:
      return Quorvane::File::PassDown(self, request);
    case Outcome::kEndOfFile:
      request->count = 0;
      return true;
    case Outcome::kFail:
      break;
  }
  // A request may name its file by path, through an open file or not at all, and the format still
  // needs a string.
  const char* what = request->path != nullptr                                  ? request->path
                     : request->file != nullptr && request->file->name != nullptr ? request->file->name
                                                                                  : "";
  Quorvane::Debug::ReportError(code, Quorvane::Debug::kFacilityFile, "Injected fault - %s", what);
  return false;
}

template <FaultOperation kOperation>
bool Handler(FileStackLayer* self, FileStackRequest* request) {
  return Intercept(kOperation, self, request);
}

// A null handler would be filled with the handler of the layer below, which then runs once for
// each of the two layers; every position passes down explicitly instead.
bool PassThrough(FileStackLayer* self, FileStackRequest* request) { return Quorvane::File::PassDown(self, request); }

FileStackLayer MakeTable() {
  using namespace Quorvane::File;
  FileStackLayer table = {};
  table.identity = &gFaults;
  for (auto& handler : table.handlers) handler = PassThrough;
  table.handlers[HandlerIndex(kOpOpen)] = Handler<FaultOperation::kOpen>;
  table.handlers[HandlerIndex(kOpRead)] = Handler<FaultOperation::kRead>;
  // Read and ReadAt share one slot, so either kind advances the same countdown.
  table.handlers[HandlerIndex(kOpReadAt)] = Handler<FaultOperation::kRead>;
  table.handlers[HandlerIndex(kOpWrite)] = Handler<FaultOperation::kWrite>;
  table.handlers[HandlerIndex(kOpWriteAt)] = Handler<FaultOperation::kWrite>;
  table.handlers[HandlerIndex(kOpMove)] = Handler<FaultOperation::kMove>;
  table.handlers[HandlerIndex(kOpDelete)] = Handler<FaultOperation::kDelete>;
  table.handlers[HandlerIndex(kOpCreateDirectory)] = Handler<FaultOperation::kCreateDirectory>;
  table.handlers[HandlerIndex(kOpRemoveDirectory)] = Handler<FaultOperation::kRemoveDirectory>;
  return table;
}

}  // namespace

void FaultLayer::Install() {
  // However many tests call this, the layer is pushed once; the table is static because the stack
  // is given its address.
  static std::once_flag pushed;
  std::call_once(pushed, [] {
    static const FileStackLayer table = MakeTable();
    Quorvane::File::PushLayer(&table);
  });
}

void FaultLayer::FailNth(FaultOperation operation, int n, bool sticky, int32_t code) {
  Install();
  std::lock_guard<std::mutex> lock(gMutex);
  Fault& fault = gFaults[static_cast<int>(operation)];
  // Starting from a fresh Fault also sets the seen count of this operation back to 0.
  fault = Fault{};
  // Zero or less is taken as 1, since a countdown of 0 means disarmed.
  fault.countdown = n > 0 ? n : 1;
  fault.sticky = sticky;
  fault.code = code;
}

void FaultLayer::EndFileAtNthRead(int n) {
  // Has to come first: FailNth replaces the whole slot and would clear endOfFile.
  FailNth(FaultOperation::kRead, n);
  std::lock_guard<std::mutex> lock(gMutex);
  gFaults[static_cast<int>(FaultOperation::kRead)].endOfFile = true;
}

void FaultLayer::Reset() {
  Install();
  std::lock_guard<std::mutex> lock(gMutex);
  for (Fault& fault : gFaults) fault = Fault{};
  gFired = 0;
}

int FaultLayer::Seen(FaultOperation operation) {
  std::lock_guard<std::mutex> lock(gMutex);
  return gFaults[static_cast<int>(operation)].seen;
}

int FaultLayer::Fired() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gFired;
}

}  // namespace QuorvaneTest
