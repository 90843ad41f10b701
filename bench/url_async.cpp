// 64 concurrent asynchronous 1 MiB range requests to nginx: Download through the main run loop
// against curl's multi interface driven directly in the same process, pass by pass. Prints the
// throughput ratio (goal >= 0.9).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PairedPasses.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Quorvane/URL/URL.h"
#include "support/NginxServer.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

namespace {

// Request i, counted from 0, covers bytes i * 1 MiB up to just before (i + 1) * 1 MiB, so the 64
// ranges tile the served file without gap or overlap.
constexpr int kRequests = 64;
constexpr size_t kRangeSize = 1 << 20;
// Rounds of 64 requests in one timed pass: a longer pass evens out the load of a shared machine.
constexpr int kRoundsPerPass = 4;
constexpr double kGoalRatio = 0.9;

std::string gUrl;
QuorvaneBench::PairedResult gResult;

// Where one range lands: a buffer of the range's size, filled in order.
struct Slot {
  // Sized once when the slot is made, so passes reuse the memory; resetting filled is enough, as
  // old bytes are overwritten.
  std::vector<char> bytes = std::vector<char>(kRangeSize);
  size_t filled = 0;
  bool Store(const void* data, size_t count) {
    // filled never exceeds the buffer's size, so the subtraction can't wrap. A chunk that would
    // overrun is refused whole and filled stays as it was.
    if (count > bytes.size() - filled) return false;
    std::memcpy(bytes.data() + filled, data, count);
    filled += count;
    return true;
  }
};

// Feeds one download into one slot. The slot is borrowed and must outlive the fetch; done is what
// OursPass waits on, and result means something only once done is set.
class RangeFetch : public Quorvane::URL::DownloadCallback {
 public:
  RangeFetch(Slot* slot, int64_t first) : slot_(slot), first_(first) {}
  Quorvane::URL::ByteRange GetByteRange() override {
    // The end is inclusive, hence the -1: for first = 1048576 it is 2097151.
    return {first_, first_ + static_cast<int64_t>(kRangeSize) - 1};
  }
  bool OnData(const void* bytes, uint32_t count) override { return slot_->Store(bytes, count); }
  void OnComplete(int32_t code) override {
    result = code;
    done = true;
  }
  int32_t result = -1;
  bool done = false;

 private:
  Slot* slot_;
  int64_t first_;
};

bool OursPass(std::vector<Slot>& slots) {
  for (auto& slot : slots) slot.filled = 0;
  std::vector<std::unique_ptr<RangeFetch>> fetches;
  for (int i = 0; i < kRequests; ++i) {
    fetches.push_back(std::make_unique<RangeFetch>(&slots[i], static_cast<int64_t>(i) * kRangeSize));
    if (!Quorvane::URL::Download(gUrl.c_str(), fetches.back().get())) return false;
  }
  auto allDone = [&] {
    for (const auto& fetch : fetches)
      if (!fetch->done) return false;
    return true;
  };
  if (!Platform::RunLoop::Main().RunUntil(allDone, 120000)) return false;
  // Completion alone doesn't prove success: each request must have finished with the right code
  // and filled its slot exactly, so a short body fails the pass.
  for (int i = 0; i < kRequests; ++i)
    if (fetches[i]->result != Quorvane::URL::kResultFinished || slots[i].filled != kRangeSize) return false;
  return true;
}

size_t StoreBody(char* data, size_t size, size_t count, void* user) {
  // Returning a count other than the one handed in makes libcurl abort the transfer with a write
  // error, so a refused chunk surfaces as a failed request.
  return static_cast<Slot*>(user)->Store(data, size * count) ? size * count : 0;
}

// The multi handle lives across passes, as the run loop's does, so both reuse their connections.
bool ReferencePass(CURLM* multi, std::vector<Slot>& slots) {
  for (auto& slot : slots) slot.filled = 0;
  std::vector<CURL*> easies;
  for (int i = 0; i < kRequests; ++i) {
    CURL* easy = curl_easy_init();
    char range[64];
    // Inclusive at both ends like GetByteRange: i = 1 gives "1048576-2097151". Multiplying by
    // kRangeSize makes the values size_t, which %zu needs.
    std::snprintf(range, sizeof range, "%zu-%zu", i * kRangeSize, (i + 1) * kRangeSize - 1);
    curl_easy_setopt(easy, CURLOPT_URL, gUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_RANGE, range);
    // The asterisk matches every host, so proxy settings in the environment can't put a proxy
    // between curl and nginx.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &StoreBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &slots[i]);
    curl_multi_add_handle(multi, easy);
    easies.push_back(easy);
  }
  // Starts at 1 only to enter the loop; curl_multi_perform then overwrites it with the number of
  // unfinished transfers.
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    // Sleeps until a socket is ready or a second has passed, instead of spinning; skipped once
    // nothing is left to wait for.
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  bool ok = true;
  int queued = 0;
  // Per-transfer errors appear only in these messages, not in curl_multi_perform's return value.
  // They are read before the handles are removed, since a message doesn't survive that.
  while (CURLMsg* message = curl_multi_info_read(multi, &queued))
    if (message->msg == CURLMSG_DONE && message->data.result != CURLE_OK) ok = false;
  for (int i = 0; i < kRequests; ++i) {
    long status = 0;
    curl_easy_getinfo(easies[i], CURLINFO_RESPONSE_CODE, &status);
    // 206 shows that the server honoured the range; a 200 would mean it answered with the whole
    // file.
    if (status != 206 || slots[i].filled != kRangeSize) ok = false;
    curl_multi_remove_handle(multi, easies[i]);
    curl_easy_cleanup(easies[i]);
  }
  return ok;
}

void BM_ConcurrentRanges(benchmark::State& state) {
  std::vector<Slot> slots(kRequests);
  CURLM* multi = curl_multi_init();
  // One pass on either side moves 4 * 64 * 1 MiB = 268435456 bytes. Both sides fill the same
  // slots, so each round resets them first.
  gResult = QuorvaneBench::RunPaired(
      state, static_cast<int64_t>(kRoundsPerPass) * kRequests * kRangeSize, [] {},
      [&] {
        for (int round = 0; round < kRoundsPerPass; ++round)
          if (!OursPass(slots)) return false;
        return true;
      },
      [&] {
        for (int round = 0; round < kRoundsPerPass; ++round)
          if (!ReferencePass(multi, slots)) return false;
        return true;
      });
  curl_multi_cleanup(multi);
}
BENCHMARK(BM_ConcurrentRanges)->UseManualTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  // Done before anything else here uses libcurl, as global setup may not be thread-safe.
  curl_global_init(CURL_GLOBAL_ALL);
  QuorvaneTest::TempDir root;
  // Exactly 64 MiB, so the last range ends on the file's last byte and none comes back short.
  QuorvaneTest::WriteWholeFile(root / "data.bin", QuorvaneTest::RandomBytes(kRequests * kRangeSize, 1));
  QuorvaneTest::NginxServer nginx(root.Path());
  if (!nginx.Available()) {
    std::printf("nginx not available: %s\n", nginx.SkipReason().c_str());
    QuorvaneBench::Report("64 concurrent 1 MiB range requests to nginx through the run loop", {0, "MB/s", "ours"},
                          {0, "MB/s", "curl multi driven directly"}, QuorvaneBench::Way::kOursOverReference,
                          QuorvaneBench::RatioAtLeast(kGoalRatio), "nginx not available");
    return 0;
  }
  gUrl = nginx.Url("/data.bin");

  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  QuorvaneBench::ReportPaired("64 concurrent 1 MiB range requests to nginx through the run loop", gResult,
                              "curl multi driven directly", "MB/s", 1e-6, QuorvaneBench::RatioAtLeast(kGoalRatio));
  curl_global_cleanup();
  return 0;
}
