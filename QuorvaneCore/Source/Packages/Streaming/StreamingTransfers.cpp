#include "Quorvane/Streaming/StreamingTransfers.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "CompletionCallback.h"
#include "CoreObjects.h"
#include "ExitSafeMutex.h"
#include "FetchFromLocation.h"
#include "HttpSource.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Streaming/StorageMap.h"
#include "Quorvane/Streaming/StreamingLayer.h"
#include "Quorvane/Streaming/TransferStatistics.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"

namespace Quorvane::Streaming {

namespace {

struct QueueTag;

constexpr uint32_t kPending = (1u << kBlockQueued) | (1u << kBlockFetching);
constexpr uint32_t kMaxBackOffMs = 5000;
constexpr int kRotationLength = 6;
constexpr int32_t kMaxRunBlocks = 64;
// A foreground run is cut in two from this many blocks on; a shorter one costs less as one request.
constexpr int32_t kSplitRunBlocks = 16;
constexpr int32_t kForegroundRotation[kRotationLength] = {0, 1, 0, 2, 0, 1};
constexpr int32_t kBackgroundRotation[kRotationLength] = {4, 5, 4, 6, 4, 5};

struct Transfers {
  STL::Deque<StreamingRequest*> queues[kQueueCount];
  StreamingRequest* current[kDownloadThreadCount] = {};
  int rotation[2] = {0, 0};
  uint32_t aliveMask = 0;
  uint32_t busyMask = 0;
  Thread::ThreadRecord* threads[kDownloadThreadCount] = {};
  Thread::Event wake[kDownloadThreadCount];
  Thread::Event work;
  Thread::Event backgroundPause;
};

// Guards gTransfers' queues, current requests, rotations and masks. Never held during a fetch,
// and never taken while the storage mutex is held.
Transfers* gTransfers = nullptr;
std::atomic<bool> gStop{true};
std::atomic<bool> gBackground{false};
std::atomic<int32_t> gQueueLengths[kQueueCount];

void SignalWork() {
  if (gTransfers == nullptr) return;
  Thread::EventSignal(&gTransfers->backgroundPause);
  Thread::EventSignal(&gTransfers->work);
}

void FreeRequest(StreamingRequest* request) {
  Memory::Free(request->segment);
  ReleaseStorageEntry(request->entry);
  DestroyObject(request);
}

bool QueuesHoldWork() {
  for (const auto& queue : gTransfers->queues)
    if (!queue.empty()) return true;
  return false;
}

// One take in the service order; the queue mutex is held.
StreamingRequest* TakeRequest() {
  StreamingRequest* request = nullptr;
  auto rotate = [&request](int row, const int32_t* order) {
    for (int tries = 0; tries < kRotationLength && request == nullptr; ++tries) {
      const int32_t queue = order[gTransfers->rotation[row]];
      gTransfers->rotation[row] = (gTransfers->rotation[row] + 1) % kRotationLength;
      PopRequest(queue, &request);
    }
  };
  rotate(0, kForegroundRotation);
  if (request == nullptr) PopRequest(3, &request);
  if (request == nullptr && gBackground.load()) rotate(1, kBackgroundRotation);
  if (request == nullptr) PopRequest(7, &request);
  return request;
}

// True when the request goes back to its queue for another try later.
bool RefuseParkedWait(int32_t queue) {
  Debug::ReportError(0, Debug::kFacilityStorage,
                     "PrefetchRange - queue %d is served only while background download is on, and it is off: "
                     "nothing was queued",
                     static_cast<int>(queue));
  return false;
}

bool PutBackAfterFailure(StreamingRequest* request) {
  if (request->completion != nullptr || request->kind != kRequestFetch || gStop.load()) return false;
  // With no server left for the file nothing can ever answer: stop trying.
  Storage::HttpSource* http = request->entry->Http();
  if (http == nullptr || Storage::BuildFileLocation(http->GetFileKey()).empty()) return false;
  ++request->attempts;
  const uint32_t shift = request->attempts < 6 ? request->attempts : 6;
  const uint32_t delay = (100u << shift) < kMaxBackOffMs ? (100u << shift) : kMaxBackOffMs;
  request->notBefore = Time::GetMonotonicMilliseconds() + delay;
  TransferStatistics::AddStored(0);
  return true;
}

// How fetched blocks are stored: at once (the download threads), or, for a reader serving its own
// request, a short run through the storage thread's write queue: the read then does not wait for
// the disk, and reads the run from the queue until it is written.
enum class Store { kNow, kThroughQueue };

bool FetchSegment(StorageEntry* entry, const Segment& segment, Store store);

void Serve(StreamingRequest* request, Store store) {
  bool putBack = false;
  if (request->kind == kRequestFetch) {
    if (FetchSegment(request->entry, *request->segment, store)) {
      request->kind = kRequestDone;
    } else if (!(putBack = PutBackAfterFailure(request))) {
      // No retry: what is still pending of the range goes back to remote (nothing local is
      // forgotten) and the waiter reads straight from the servers or fails.
      request->entry->ChangeStates(request->segment->fetchStart, request->segment->fetchLength, kPending,
                                   kBlockRemote);
    }
  } else if (request->completion != nullptr) {
    request->completion->Fail();
  }
  if (request->completion != nullptr) {
    request->completion->Release();
    request->completion = nullptr;
  }
  Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
  if (putBack) {
    gTransfers->queues[request->queue].push_back(request);
    gQueueLengths[request->queue].fetch_add(1);
  } else {
    FreeRequest(request);
  }
}

struct ThreadArgument {
  int index;
};
ThreadArgument gThreadArguments[kDownloadThreadCount] = {{0}, {1}};

int32_t DownloadThread(void* argument) {
  const int index = static_cast<ThreadArgument*>(argument)->index;
  {
    Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
    gTransfers->aliveMask |= 1u << index;
  }
  while (!gStop.load()) {
    // A retried request waits out its back-off without a signal: every pass looks at the queues.
    if (Thread::EventWaitTimeout(100, &gTransfers->work) == nullptr) {
      Thread::EventWaitTimeout(5, &gTransfers->wake[index]);
    }
    while (!gStop.load()) {
      StreamingRequest* request = nullptr;
      {
        Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
        gTransfers->busyMask |= 1u << index;
        request = TakeRequest();
        if (request == nullptr) {
          gTransfers->busyMask &= ~(1u << index);
          break;
        }
        gTransfers->current[index] = request;
        if (QueuesHoldWork()) {
          const uint32_t idle = gTransfers->aliveMask & ~gTransfers->busyMask;
          if ((idle & 1u) != 0) {
            Thread::EventSignal(&gTransfers->wake[0]);
          } else if ((idle & 2u) != 0) {
            Thread::EventSignal(&gTransfers->wake[1]);
          }
        }
      }
      const int32_t queue = request->queue;
      Serve(request, Store::kNow);
      {
        Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
        gTransfers->current[index] = nullptr;
      }
      Debug::SetErrorStack(nullptr);
      if (queue >= 3 && !gStop.load()) Thread::EventWaitTimeout(static_cast<uint32_t>(GetPreloadSleep()), &gTransfers->backgroundPause);
    }
  }
  Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
  gTransfers->busyMask &= ~(1u << index);
  gTransfers->aliveMask &= ~(1u << index);
  return 0;
}

Segment* CopySegment(const Segment& segment) {
  auto* copy = static_cast<Segment*>(Memory::Allocate(sizeof(Segment), 0, __FILE__, __LINE__, "Streaming segment"));
  *copy = segment;
  return copy;
}

bool IsBackgroundQueue(int32_t queue) { return queue >= kFirstBackgroundQueue && queue <= kLastBackgroundQueue; }

// Appends a fetch request. With refuseParked, a request for a background queue while background
// download is off is refused (false, nothing queued): its waiter would wait for ever. The flag is
// read under the queue mutex, where switching it off also cancels what those queues hold, so a
// request gets either the refusal or the cancellation.
bool Enqueue(File::StreamRecord* file, int32_t queue, const Segment& segment, CompletionCallback* completion,
             bool refuseParked) {
  StorageEntry* entry = StreamedEntry(file);
  if (gStop.load() || entry == nullptr || queue < 0 || queue >= kQueueCount) return false;
  entry->AddReference();
  auto* request = MakeObject<StreamingRequest>("Streaming request", StreamingRequest{
      kRequestFetch, entry, CopySegment(segment), completion, queue, 0, 0});
  if (completion != nullptr) completion->AddReference();
  // Queued before it is appended: a thread that takes it at once finds its blocks queued.
  entry->ChangeStates(segment.fetchStart, segment.fetchLength, 1u << kBlockRemote, kBlockQueued);
  Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
  const bool parked = refuseParked && IsBackgroundQueue(queue) && !gBackground.load();
  if (gTransfers == nullptr || parked) {
    if (completion != nullptr) {
      completion->Fail();
      completion->Release();
    }
    entry->ChangeStates(segment.fetchStart, segment.fetchLength, 1u << kBlockQueued, kBlockRemote);
    FreeRequest(request);
    return false;
  }
  gTransfers->queues[queue].push_back(request);
  gQueueLengths[queue].fetch_add(1);
  return true;
}

// A request of the completion's still waiting in the foreground queue, taken out of it (null
// when a download thread has taken every one); more tells whether others of it still wait.
StreamingRequest* TakeOwnRequest(const CompletionCallback* completion, bool* more) {
  *more = false;
  Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
  if (gTransfers == nullptr) return nullptr;
  auto& queue = gTransfers->queues[kForegroundQueue];
  StreamingRequest* taken = nullptr;
  for (auto it = queue.begin(); it != queue.end();) {
    if ((*it)->completion != completion) {
      ++it;
    } else if (taken == nullptr) {
      taken = *it;
      it = queue.erase(it);
      gQueueLengths[kForegroundQueue].fetch_sub(1);
    } else {
      *more = true;
      break;
    }
  }
  return taken;
}

void QueueRun(File::StreamRecord* file, uint64_t start, uint64_t length, CompletionCallback* completion) {
  const Segment run{start, static_cast<uint32_t>(length), start, static_cast<uint32_t>(length), kSegmentRemote};
  Enqueue(file, kForegroundQueue, run, completion, false);
}

}  // namespace

bool StartTransfers() {
  Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
  if (gTransfers != nullptr) return true;
  gTransfers = MakeObject<Transfers>("Streaming transfers");
  Thread::EventCreate(&gTransfers->work);
  Thread::EventCreate(&gTransfers->backgroundPause);
  for (auto& length : gQueueLengths) length = 0;
  gStop = false;
  bool started = true;
  for (int i = 0; i < kDownloadThreadCount; ++i) {
    Thread::EventCreate(&gTransfers->wake[i]);
    char name[32];
    std::snprintf(name, sizeof name, "Stream BG DL %d", i);
    if (!Thread::CreateThread(&DownloadThread, &gThreadArguments[i], &gTransfers->threads[i], name, 0, 0)) {
      gTransfers->threads[i] = nullptr;
      started = false;
    }
  }
  return started;
}

void StopTransfers() {
  {
    Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
    if (gTransfers == nullptr) return;
    gStop = true;
  }
  SignalWork();
  for (int i = 0; i < kDownloadThreadCount; ++i) {
    if (gTransfers->threads[i] == nullptr) continue;
    Thread::EventSignal(&gTransfers->wake[i]);
    Thread::JoinThread(gTransfers->threads[i]);
    Thread::ReleaseThread(gTransfers->threads[i]);
  }
  Transfers* transfers = nullptr;
  {
    Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
    transfers = gTransfers;
    gTransfers = nullptr;
    for (int q = 0; q < kQueueCount; ++q) {
      for (StreamingRequest* request : transfers->queues[q]) {
        if (request->completion != nullptr) {
          request->completion->Fail();
          request->completion->Release();
        }
        if (request->kind == kRequestFetch) {
          request->entry->ChangeStates(request->segment->fetchStart, request->segment->fetchLength, kPending,
                                       kBlockRemote);
        }
        FreeRequest(request);
      }
      transfers->queues[q].clear();
      gQueueLengths[q] = 0;
    }
  }
  for (auto& event : transfers->wake) Thread::EventClose(&event);
  Thread::EventClose(&transfers->work);
  Thread::EventClose(&transfers->backgroundPause);
  DestroyObject(transfers);
}

void QueueRequest(File::StreamRecord* file, int32_t queue, const Segment& segment, CompletionCallback* completion) {
  Enqueue(file, queue, segment, completion, false);
}

bool RequestRange(File::StreamRecord* file, uint64_t offset, uint32_t count, int32_t queue,
                  CompletionCallback* completion) {
  StorageEntry* entry = StreamedEntry(file);
  int32_t segmentCount = 0;
  Segment* segments = entry != nullptr ? LocateRange(entry, offset, count, &segmentCount, true) : nullptr;
  if (segments == nullptr) return false;
  // Neighbouring missing blocks go as one request of up to kMaxRunBlocks blocks: a range
  // request per 16 KiB block would spend more on requests than on bytes.
  bool queued = false;
  Segment run{};
  int32_t runBlocks = 0;
  auto flush = [&] {
    if (runBlocks == 0) return;
    QueueRequest(file, queue, run, completion);
    queued = true;
    runBlocks = 0;
  };
  for (int32_t i = 0; i < segmentCount; ++i) {
    const Segment& segment = segments[i];
    if (segment.action != kSegmentRemote && segment.action != kSegmentQueued) {
      flush();
      continue;
    }
    if (runBlocks > 0 && segment.fetchStart == run.fetchStart + run.fetchLength && runBlocks < kMaxRunBlocks) {
      run.fetchLength += segment.fetchLength;
      run.length += segment.length;
      ++runBlocks;
      continue;
    }
    flush();
    run = segment;
    runBlocks = 1;
  }
  flush();
  Memory::Free(segments);
  if (completion != nullptr) completion->Release();
  if (queued && gBackground.load()) {
    Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
    if (gTransfers != nullptr) Thread::EventSignal(&gTransfers->work);
  }
  return true;
}

bool FetchSegmentsAndWait(File::StreamRecord* file, const Segment* segments, int32_t segmentCount) {
  auto* completion = MakeObject<FileCompletionCallback>("Streaming completion");
  bool runOpen = false;
  bool queuedBefore = false;
  uint64_t runStart = 0;
  uint64_t runLength = 0;
  int32_t runSegments = 0;
  auto signal = [] {
    Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
    SignalWork();
  };
  for (int32_t i = 0; i < segmentCount; ++i) {
    const Segment& segment = segments[i];
    if (segment.action > kSegmentQueued) continue;
    const bool missing = segment.action == kSegmentRemote || segment.action == kSegmentQueued;
    if (!runOpen) {
      if (!missing) continue;
      runOpen = true;
      runStart = segment.fetchStart;
      runLength = segment.fetchLength;
      runSegments = 1;
    } else if (segment.fetchStart == runStart + runLength) {
      runLength += segment.fetchLength;
      ++runSegments;
    } else {
      QueueRun(file, runStart, runLength, completion);
      queuedBefore = true;
      signal();
      runOpen = missing;
      if (missing) {
        runStart = segment.fetchStart;
        runLength = segment.fetchLength;
        runSegments = 1;
      }
    }
  }
  if (runOpen) {
    // A long run alone is cut in two, so two threads work on it.
    if (!queuedBefore && runSegments >= kSplitRunBlocks) {
      const uint64_t first = static_cast<uint64_t>((runSegments + 1) / 2) * kStorageBlockSize;
      QueueRun(file, runStart, first, completion);
      QueueRun(file, runStart + first, runLength - first, completion);
    } else {
      QueueRun(file, runStart, runLength, completion);
    }
  }
  completion->Release();
  // The reader serves its own requests that no download thread has taken yet: a read then needs
  // no hand-over to another thread and back, which on a busy machine costs more than the fetch.
  // It takes its first before the threads are woken, and wakes them only for what is left.
  bool more = false;
  StreamingRequest* own = TakeOwnRequest(completion, &more);
  if (more || own == nullptr) signal();
  while (own != nullptr) {
    Serve(own, Store::kThroughQueue);
    own = TakeOwnRequest(completion, &more);
  }
  completion->Wait();
  const bool ok = completion->Ok();
  DestroyObject(completion);
  return ok;
}

bool PrefetchRange(File::StreamRecord* file, uint64_t offset, uint32_t count, int32_t queue) {
  if (IsBackgroundQueue(queue) && !gBackground.load()) return RefuseParkedWait(queue);
  StorageEntry* entry = StreamedEntry(file);
  int32_t segmentCount = 0;
  Segment* segments = entry != nullptr ? LocateRange(entry, offset, count, &segmentCount, true) : nullptr;
  auto* completion = MakeObject<FileCompletionCallback>("Streaming completion");
  bool queued = false;
  bool ok = true;
  for (int32_t i = 0; i < segmentCount && ok; ++i) {
    const Segment& segment = segments[i];
    if (segment.action != kSegmentRemote && segment.action != kSegmentQueued) continue;
    if (segment.fetchLength == 0) {
      ok = false;
      break;
    }
    if (!Enqueue(file, queue, segment, completion, true)) {
      // Background download went off meanwhile (or streaming is stopping).
      if (IsBackgroundQueue(queue) && !gBackground.load()) RefuseParkedWait(queue);
      ok = false;
      break;
    }
    queued = true;
    Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
    SignalWork();
  }
  Memory::Free(segments);
  completion->Release();
  if (queued) {
    {
      Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
      SignalWork();
    }
    completion->Wait();
    ok = ok && completion->Ok();
  } else {
    // Nothing was queued, so the release above already completed it.
    completion->Wait();
  }
  DestroyObject(completion);
  return ok;
}

namespace {

// Fetches one run of blocks this thread took over and stores it; on failure its blocks fall back.
bool FetchRun(StorageEntry* entry, uint64_t start, uint32_t length, Store store) {
  Storage::HttpSource* http = entry->Http();
  auto* buffer = static_cast<uint8_t*>(Memory::Allocate(length, 0, __FILE__, __LINE__, "Streaming fetch"));
  bool ok = http != nullptr && http->Read(buffer, static_cast<int64_t>(start), length);
  // A short run goes to the write queue as it is, without waking the storage thread, and the
  // reader reads it from there. A long one is stored at once: its transfer outweighs the write,
  // and the storage thread would hold the storage mutex over a long write.
  if (ok && store == Store::kThroughQueue && length < static_cast<uint32_t>(kSplitRunBlocks * kStorageBlockSize)) {
    if (QueueBlockWrite(entry, buffer, start, length, false)) {
      TransferStatistics::AddStored(length);
      return true;
    }
    // Storage is stopping, or the file holds bytes written here: stored at once.
    ok = entry->WriteBlocksNow(buffer, start, length);
  } else if (ok && length <= static_cast<uint32_t>(kStorageBlockSize)) {
    ok = entry->WriteBlockNow(buffer, start, length, true);
    buffer = nullptr;
  } else if (ok) {
    ok = entry->WriteBlocksNow(buffer, start, length);
  }
  Memory::Free(buffer);
  return ok;
}

bool FetchSegment(StorageEntry* entry, const Segment& segment, Store store) {
  // The blocks of the range still missing, taken over (being fetched) under the storage mutex.
  // Blocks already here, or being fetched by the other thread, split the range: a merged
  // request fetches only what is missing.
  int32_t partCount = 0;
  Segment* parts = nullptr;
  {
    Thread::ScopedLock lock(StorageMutex());
    parts = LocateRange(entry, segment.fetchStart, segment.fetchLength, &partCount, false);
    for (int32_t i = 0; i < partCount; ++i) {
      if (parts[i].action != kSegmentRemote && parts[i].action != kSegmentQueued) continue;
      entry->SetBlockStates(parts[i].offset, parts[i].length, kBlockFetching);
    }
  }
  auto takenOver = [parts](int32_t i) {
    return parts[i].action == kSegmentRemote || parts[i].action == kSegmentQueued;
  };
  int32_t failedFrom = partCount;
  for (int32_t i = 0; i < partCount;) {
    if (!takenOver(i)) {
      ++i;
      continue;
    }
    int32_t last = i;
    while (last + 1 < partCount && takenOver(last + 1) &&
           parts[last + 1].fetchStart == parts[last].fetchStart + parts[last].fetchLength) {
      ++last;
    }
    const uint64_t start = parts[i].fetchStart;
    const auto length = static_cast<uint32_t>(parts[last].fetchStart + parts[last].fetchLength - start);
    if (!FetchRun(entry, start, length, store)) {
      failedFrom = i;
      break;
    }
    i = last + 1;
  }
  // The blocks this fetch took over and did not store fall back: remote, or queued while a
  // request still waits for them. Others' blocks are left alone.
  for (int32_t i = failedFrom; i < partCount; ++i) {
    if (!takenOver(i)) continue;
    entry->ChangeStates(parts[i].fetchStart, parts[i].fetchLength, 1u << kBlockFetching,
                        parts[i].action == kSegmentQueued ? kBlockQueued : kBlockRemote);
  }
  Memory::Free(parts);
  return failedFrom == partCount;
}

}  // namespace

bool FetchSegmentNow(StorageEntry* entry, const Segment& segment) { return FetchSegment(entry, segment, Store::kNow); }

bool PopRequest(int32_t queue, StreamingRequest** out) {
  if (gTransfers == nullptr || queue < 0 || queue >= kQueueCount) return false;
  auto& requests = gTransfers->queues[queue];
  const uint32_t now = Time::GetMonotonicMilliseconds();
  for (auto it = requests.begin(); it != requests.end(); ++it) {
    StreamingRequest* request = *it;
    // A retried request waits for its back-off; the wrap-safe difference tells.
    if (request->notBefore != 0 && static_cast<int32_t>(request->notBefore - now) > 0) continue;
    requests.erase(it);
    gQueueLengths[queue].fetch_sub(1);
    *out = request;
    return true;
  }
  return false;
}

int32_t GetQueueLength(int32_t queue) {
  return queue >= 0 && queue < kQueueCount ? gQueueLengths[queue].load(std::memory_order_relaxed) : 0;
}

void CancelQueue(int32_t queue) {
  Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
  if (gTransfers == nullptr || queue < 0 || queue >= kQueueCount) return;
  for (StreamingRequest* request : gTransfers->queues[queue]) {
    if (request->completion != nullptr) {
      request->completion->Fail();
      request->completion->Release();
      request->completion = nullptr;
    }
    if (request->kind == kRequestFetch) {
      request->kind = kRequestDone;
      request->entry->ChangeStates(request->segment->fetchStart, request->segment->fetchLength, kPending,
                                   kBlockRemote);
    }
  }
}

void EnableBackgroundDownload(bool on, bool resetStatistics) {
  {
    // Under the mutex, so a waiting request is either refused or cancelled below (Enqueue).
    Thread::ScopedLock lock(ExitSafeMutex<QueueTag>());
    gBackground = on;
    if (on) SignalWork();
  }
  if (on) {
    TransferStatistics::Start();
    return;
  }
  for (int32_t queue = 3; queue < kQueueCount; ++queue) CancelQueue(queue);
  if (resetStatistics) TransferStatistics::Reset();
}

STL::String GetStatisticsReport() {
  char piece[1024];
  std::snprintf(piece, sizeof piece, "b,%d", static_cast<int>(TransferStatistics::GetRate()));
  STL::String report(piece);
  Manifests::ManifestDatabase* database = Manifests::GetManifestDatabase();
  Thread::ScopedLock lock(database->GetMutex());
  for (const auto& [name, server] : database->servers) {
    if (server.useCount <= 0) continue;
    std::snprintf(piece, sizeof piece, ",%s,%d,%d", name.c_str(), server.useCount, server.active ? 1 : 0);
    report += piece;
  }
  return report;
}

int32_t GetPreloadSleep() {
  STL::String value;
  if (!Manifests::GetManifestDatabase()->GetParameter("bgpreloadsleep", &value)) return 100;
  int64_t number = 0;
  if (!Manifests::ParseInt64(value.c_str(), &number)) return 100;
  if (number < 0) return 0;
  return number > 60000 ? 60000 : static_cast<int32_t>(number);
}

}  // namespace Quorvane::Streaming
