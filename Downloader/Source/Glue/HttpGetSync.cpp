// The synchronous GET: one request at a time per process, its answer handed from the network
// thread to the waiting caller.
#include <atomic>

#include "Downloader/HttpGetSync.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Time.h"
#include "Util/CoreObject.h"

namespace Downloader {

namespace {

constexpr uint32_t kPollMilliseconds = 10;  // how often the stop flag and the time-out are looked at

struct SyncState {
  // Taken before lock and held until HttpGetSync returns, so a second caller waits here for the
  // whole of the first request.
  Quorvane::Thread::Mutex oneRequest;  // held by the request running; outermost
  Quorvane::Thread::Mutex lock;        // guards the fields below; a leaf
  // Only a wake-up: the waiter decides by finished and failed, read under lock, so a stray or
  // missed signal costs at most one poll interval.
  Quorvane::Thread::Event done;
  uint32_t requestId = 0;
  bool finished = false;
  bool failed = false;
  Quorvane::STL::String reply;
  uint32_t startTime = 0;
  int32_t status = 0;
  uint32_t elapsed = 0;
  HttpError error = HttpError::kNone;
};

std::atomic<uint32_t> gTimeout{kDefaultHttpGetTimeout};
std::atomic<size_t> gBodyLimit{kDefaultMaxHttpBody};

SyncState& State() {
  static SyncState* state = [] {
    // Lives for the process: network-thread callbacks may come late.
    auto* made = CoreNew<SyncState>("HttpGetSync");
    Quorvane::Thread::EventCreate(&made->done);
    return made;
  }();
  return *state;
}

// Brings the outcome of a request into the shared state. The id given to StartHttpGet comes back
// in user; a callback of an earlier request, or one after the outcome is settled, changes nothing.
void SyncCallback(int event, int status, int32_t user, const uint8_t* data, size_t length) {
  SyncState& state = State();
  Quorvane::Thread::ScopedLock lock(state.lock);
  if (static_cast<uint32_t>(user) != state.requestId || state.finished) return;
  const uint32_t now = Quorvane::Time::GetMonotonicMilliseconds();
  switch (event) {
    case kHttpConnected:
      // Elapsed now holds the connect time, and a later finish or failure leaves it so. The
      // restarted clock matters only if the caller stops or times out afterwards.
      state.elapsed = now - state.startTime;
      state.startTime = now;
      return;
    case kHttpConnectFailed:
    case kHttpFailed:
      if (event == kHttpConnectFailed) state.elapsed = now - state.startTime;
      state.finished = true;
      state.failed = true;
      state.status = status;
      // For kHttpFailed the length argument carries the HttpError code, not a byte count.
      state.error = event == kHttpConnectFailed ? HttpError::kConnectFailed : static_cast<HttpError>(length);
      break;
    case kHttpFinished:
      if (data != nullptr) state.reply.append(reinterpret_cast<const char*>(data), length);
      state.finished = true;
      state.status = status;
      break;
    default:
      return;
  }
  Quorvane::Thread::EventSignal(&state.done);
}

}  // namespace

void SetHttpGetTimeout(uint32_t milliseconds) { gTimeout.store(milliseconds); }
void SetHttpGetBodyLimit(size_t bytes) { gBodyLimit.store(bytes); }

bool HttpGetSync(const char* url, Quorvane::STL::String* reply, const std::atomic<bool>* stop, int32_t* status,
                 uint32_t* elapsed, HttpRequestHook hook, HttpError* error) {
  SyncState& state = State();
  Quorvane::Thread::ScopedLock one(state.oneRequest);
  const uint32_t started = Quorvane::Time::GetMonotonicMilliseconds();
  uint32_t requestId;
  {
    // The state must be reset and the new id set before StartHttpGet, because the callback may run
    // before that call returns.
    Quorvane::Thread::ScopedLock lock(state.lock);
    state.finished = false;
    state.failed = false;
    requestId = ++state.requestId;
    state.reply.clear();
    state.startTime = started;
    state.status = 0;
    state.elapsed = 0;
    state.error = HttpError::kNone;
  }
  // A signal left from an earlier request's late answer is not this one's.
  Quorvane::Thread::EventWaitTimeout(0, &state.done);
  HttpError startError = HttpError::kNone;
  const ConnId id =
      StartHttpGet(url, static_cast<int32_t>(requestId), &SyncCallback, hook, gBodyLimit.load(), &startError);

  Quorvane::Thread::MutexLock(&state.lock);
  // An id of 0 means that nothing was started. An outcome the callback has already recorded takes
  // precedence over startError.
  if (id == 0 && !state.finished) {
    state.failed = true;
    state.error = startError;
    state.elapsed = Quorvane::Time::GetMonotonicMilliseconds() - state.startTime;
  }
  while (!state.finished && !state.failed) {
    Quorvane::Thread::MutexUnlock(&state.lock);
    Quorvane::Thread::EventWaitTimeout(kPollMilliseconds, &state.done);
    Quorvane::Thread::MutexLock(&state.lock);
    // An answer that came during the wait wins over a stop or time-out noticed in the same round.
    if (state.finished) break;
    // The limit runs from started, not from startTime, so connecting does not extend it. With a
    // limit of 1000 ms and a connection made after 300, the request times out at about 1000 and
    // elapsed reads about 700. Unsigned subtraction keeps this right when the clock wraps.
    const uint32_t now = Quorvane::Time::GetMonotonicMilliseconds();
    if (stop != nullptr && stop->load()) {
      state.failed = true;
      state.error = HttpError::kStopped;
      state.elapsed = now - state.startTime;
    } else if (now - started >= gTimeout.load()) {
      state.failed = true;
      state.error = HttpError::kTimedOut;
      state.elapsed = now - state.startTime;
    }
  }
  state.finished = true;  // late answers are dropped
  const bool failed = state.failed;
  if (elapsed != nullptr) *elapsed = state.elapsed;
  if (reply != nullptr) *reply = failed ? Quorvane::STL::String() : state.reply;
  if (status != nullptr) *status = state.status;
  if (error != nullptr) *error = failed ? state.error : HttpError::kNone;
  Quorvane::Thread::MutexUnlock(&state.lock);

  // Called with lock released, so a callback running meanwhile can still take it, find finished
  // set and leave.
  CloseHttpGet(id);
  Quorvane::Log::CloseFiles(0);
  return !failed;
}

}  // namespace Downloader
