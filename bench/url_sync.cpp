// Synchronous 16 KiB GETs over one keep-alive connection to the HTTP test server: Download with a
// synchronous callback against a plain libcurl easy-handle loop in the same process, pass by pass.
// Prints the ratio (goal >= 0.9) and our requests per second on one thread (goal >= 2,000).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "PairedPasses.h"
#include "Quorvane/URL/URL.h"
#include "support/HttpTestServer.h"

namespace {

constexpr size_t kBodySize = 16 * 1024;
constexpr int kRequestsPerPass = 400;
constexpr double kGoalRequestsPerSecond = 2000;
constexpr double kGoalRatio = 0.9;

// Points at a local of main, which sets it before the benchmarks run and clears it afterwards, so
// it may be used only while they run.
QuorvaneTest::HttpTestServer* gServer = nullptr;
QuorvaneBench::PairedResult gResult;

class Collector : public Quorvane::URL::DownloadCallback {
 public:
  // OursPass reads the body as soon as Download returns and then destroys the collector, so the
  // transfer must not outlive the call.
  bool IsSynchronous() override { return true; }
  bool OnData(const void* bytes, uint32_t count) override {
    body.append(static_cast<const char*>(bytes), count);
    return true;
  }
  void OnComplete(int32_t code) override { result = code; }
  std::string body;
  int32_t result = -1;
};

bool OursPass(const std::string& url) {
  for (int i = 0; i < kRequestsPerPass; ++i) {
    Collector collector;
    collector.body.reserve(kBodySize);
    if (!Quorvane::URL::Download(url.c_str(), &collector) || collector.body.size() != kBodySize) return false;
  }
  return true;
}

// libcurl takes a return value other than size * count as a write error and ends the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Reusing one easy handle for the whole pass lets libcurl keep the connection open between
// requests.
bool ReferencePass(CURL* easy, const std::string& url) {
  for (int i = 0; i < kRequestsPerPass; ++i) {
    std::string body;
    body.reserve(kBodySize);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendBody);
    // Must be set again in each round, because body is a new local and the previous pointer is
    // dead.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    long status = 0;
    // CURLE_OK alone would let an HTTP error page through, since CURLOPT_FAILONERROR is not set;
    // hence the status check.
    if (curl_easy_perform(easy) != CURLE_OK || curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200 || body.size() != kBodySize)
      return false;
  }
  return true;
}

void BM_SynchronousGets(benchmark::State& state) {
  const std::string url = gServer->Url("/16k");
  CURL* easy = curl_easy_init();
  // Bypasses proxies for every host, so proxy environment variables cannot reroute the reference
  // requests.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  // One pass moves 16,384 * 400 = 6,553,600 body bytes.
  gResult = QuorvaneBench::RunPaired(
      state, static_cast<int64_t>(kBodySize) * kRequestsPerPass, [] { gServer->ClearRequests(); },
      [&] { return OursPass(url); }, [&] { return ReferencePass(easy, url); });
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_SynchronousGets)->UseManualTime()->Iterations(12);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_ALL);
  QuorvaneTest::HttpTestServer server;
  server.ServeBody("/16k", std::string(kBodySize, 'k'));
  gServer = &server;

  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  namespace B = QuorvaneBench;
  const char* what = "Synchronous 16 KiB GETs with keep-alive, one thread";
  std::printf("\n");
  // The factor 1 / kBodySize turns bytes into requests: 32,768,000 bytes per second are 2,000
  // requests per second.
  B::ReportPaired(what, gResult, "plain libcurl easy loop", "requests/s", 1.0 / kBodySize, B::RatioAtLeast(kGoalRatio));
  B::ReportPaired(what, gResult, "plain libcurl easy loop", "requests/s", 1.0 / kBodySize,
                  B::OursAtLeast(kGoalRequestsPerSecond));
  gServer = nullptr;
  curl_global_cleanup();
  return 0;
}
