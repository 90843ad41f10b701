// Updates per second on one core of the rate windows (a booking every 10 us of monotonic time, a
// rate read every 64 bookings), of the time-left estimator and of the upload bandwidth estimator
// as a session calls it. The reference is the plain sliding window a rate is often kept with: a
// queue of timestamped samples, old ones dropped as time moves on, measured once and printed on
// every line. Goal: 10 million updates per second for each of ours.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "BenchReport.h"

#include "Downloader/RateWindow.h"
#include "Downloader/TimeLeftEstimator.h"
#include "Downloader/UploadEstimator.h"

namespace {

constexpr uint64_t kUpdates = 20000000;
constexpr uint64_t kStep = 10000;  // ns between bookings
constexpr double kGoal = 10e6;

volatile uint64_t gSink;

class SampleQueueWindow {
 public:
  explicit SampleQueueWindow(uint64_t span) : span_(span) {}
  void AddBytes(uint64_t now, uint64_t bytes) {
    samples_.push_back({now, bytes});
    sum_ += bytes;
    Expire(now);
  }
  uint64_t ComputeRate(uint64_t now) {
    Expire(now);
    return sum_ * 1000000000 / span_;
  }

 private:
  void Expire(uint64_t now) {
    while (!samples_.empty() && samples_.front().time + span_ < now) {
      sum_ -= samples_.front().bytes;
      samples_.pop_front();
    }
  }
  struct Sample {
    uint64_t time;
    uint64_t bytes;
  };
  uint64_t span_;
  uint64_t sum_ = 0;
  std::deque<Sample> samples_;
};

template <typename Body>
double UpdatesPerSecond(Body body) {
  double best = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (kUpdates / seconds > best) best = kUpdates / seconds;
  }
  return best;
}

void Line(const std::string& what, double ours, double queue) {
  QuorvaneBench::Report(what + ", one core", {ours / 1e6, "M updates/s", "ours"},
                        {queue / 1e6, "M updates/s", "queue of timestamped samples, old ones dropped"},
                        QuorvaneBench::Way::kOursOverReference, QuorvaneBench::OursAtLeast(kGoal / 1e6),
                        "best of 3 passes of " + std::to_string(kUpdates / 1000000) + " M updates");
}

}  // namespace

int main() {
  const uint64_t start = 1000000000000ull;
  const double reference = UpdatesPerSecond([&] {
    SampleQueueWindow window(8000000000ull);
    uint64_t now = start, sum = 0;
    for (uint64_t i = 0; i < kUpdates; ++i, now += kStep) {
      window.AddBytes(now, 1400 + (i & 255));
      if ((i & 63) == 0) sum += window.ComputeRate(now);
    }
    gSink = sum;
  });
  const double windows = UpdatesPerSecond([&] {
    Downloader::RateWindow window(400000000, 20);
    uint64_t now = start, sum = 0;
    for (uint64_t i = 0; i < kUpdates; ++i, now += kStep) {
      window.AddBytes(now, 1400 + (i & 255));
      if ((i & 63) == 0) sum += window.ComputeRate(now);
    }
    gSink = sum;
  });
  const double timeLeft = UpdatesPerSecond([&] {
    Downloader::TimeLeftEstimator estimator(int64_t{1} << 50);
    uint64_t now = start, sum = 0;
    for (uint64_t i = 0; i < kUpdates; ++i, now += kStep) {
      sum += estimator.AddBytes(now, 1400 + (i & 255));
      if ((i & 63) == 0) sum += estimator.GetEstimate(now);
    }
    gSink = sum;
  });
  // The process-wide estimator through the calls a session makes: its lock, the clock and the
  // connection layer's queued bytes included.
  const double estimator = UpdatesPerSecond([&] {
    Downloader::SetUploadEstimatorInputs(false, true, 1000000, 1000, 0);
    uint64_t sum = 0;
    for (uint64_t i = 0; i < kUpdates; ++i) {
      Downloader::UpdateUploadEstimate(static_cast<uint32_t>(60000 + (i & 4095)), static_cast<uint32_t>(20000 + (i & 8191)));
      sum += Downloader::GetUploadEstimate();
    }
    gSink = sum;
  });
  Line("Rate window (8 s of 400 ms slots)", windows, reference);
  Line("Time-left estimator (12 s of 375 ms slots, a rate read on every booking)", timeLeft, reference);
  Line("Upload bandwidth estimator (lock, clock and queued bytes included)", estimator, reference);
  return 0;
}
