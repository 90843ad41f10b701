// Streamed bytes from the servers into storage: fetch requests in eight priority queues, served
// by two download threads in a fixed order; foreground reads wait for their requests.
#pragma once

#include <cstdint>

#include "Quorvane/Streaming/StorageEntry.h"
#include "Quorvane/Sys/Containers.h"

namespace Quorvane::File {
struct StreamRecord;
}

namespace Quorvane::Streaming {

class CompletionCallback;

// The eight request queues, in the order the download threads serve them:
// - 0 to 2, foreground: 0 holds the streaming layer's reads and gets three turns in six, 1 two
//   and 2 one;
// - 3, after the foreground queues, served whether background download is on or off;
// - 4 to 6, background (4 three turns in six, 5 two, 6 one): served only while background
//   download is on. A wait on them while it is off is refused at once (PrefetchRange fails with
//   an error); a request that does not wait stays queued until it is switched on;
// - 7, last, served whether background download is on or off.
// Switching background download off cancels what queues 3 to 7 hold: their waiters fail and their
// blocks become remote again.
inline constexpr int kQueueCount = 8;
inline constexpr int kForegroundQueue = 0;
inline constexpr int kFirstBackgroundQueue = 4;
inline constexpr int kLastBackgroundQueue = 6;
inline constexpr int kDownloadThreadCount = 2;

enum RequestKind : uint32_t { kRequestDone = 0, kRequestFetch = 1 };

struct StreamingRequest {
  uint32_t kind;
  StorageEntry* entry;  // one reference held
  Segment* segment;     // owned copy; its fetch range is what is fetched
  CompletionCallback* completion;  // one reference held, may be null
  int32_t queue;
  uint32_t attempts;   // failed fetches so far (requests without completion are retried)
  uint32_t notBefore;  // monotonic ms; a retried request waits its back-off
};

// Creates the queues and starts the download threads; false when a thread cannot be started.
bool StartTransfers();
// Stops and joins the threads, fails every request left and frees them.
void StopTransfers();

void QueueRequest(File::StreamRecord* file, int32_t queue, const Segment& segment, CompletionCallback* completion);
bool RequestRange(File::StreamRecord* file, uint64_t offset, uint32_t count, int32_t queue,
                  CompletionCallback* completion);
// Queues what a foreground read needs at queue 0 and waits. The reader fetches the requests no
// download thread has taken yet itself and leaves those blocks in the write queue (cached), for
// the storage thread to write.
bool FetchSegmentsAndWait(File::StreamRecord* file, const Segment* segments, int32_t segmentCount);
// Queues the range's missing blocks and waits for them; false when one could not be fetched, or
// at once for a background queue while background download is off.
bool PrefetchRange(File::StreamRecord* file, uint64_t offset, uint32_t count, int32_t queue);
bool FetchSegmentNow(StorageEntry* entry, const Segment& segment);

// The caller holds the queue mutex.
bool PopRequest(int32_t queue, StreamingRequest** out);
int32_t GetQueueLength(int32_t queue);
void CancelQueue(int32_t queue);
void EnableBackgroundDownload(bool on, bool resetStatistics);
// "b,<rate>" and ",<server>,<use count>,<active>" for every server used.
STL::String GetStatisticsReport();
// The "bgpreloadsleep" parameter: 100 when absent, 0 when negative.
int32_t GetPreloadSleep();

}  // namespace Quorvane::Streaming
