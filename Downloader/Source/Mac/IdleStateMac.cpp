/*
 * Supplies the idle detector's processor and input figures. The processor counters are running
 * totals, so CpuSampler keeps the last two readings and turns their differences into percentages:
 * Start takes the baseline and each successful Update moves on one interval. CIdleStateMac
 * rescales the result for the base class. GetIoLoad reports zeros and succeeds only if the last
 * Update did, so it depends on an earlier GetCpuLoad call.
 */
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "DownloaderApp/IdleState.h"
#include "Platform/Idle/HostLoad.h"
#include "Platform/Idle/InputIdle.h"
#include "Downloader/EngineLog.h"
#include "Quorvane/Sys/Log.h"

namespace {

// The downloader's main log, "Logs/Downloader.log", in the slot of its start-up lines.
constexpr int kMainLogSlot = 4;

uint64_t MonotonicMicroseconds() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void LogFailure(const char* function, const char* call) {
  // Saved first, because the calls below may overwrite errno.
  const int error = errno;
  Quorvane::Log::Printf(kMainLogSlot, Downloader::GetMainLogPath(), "%s(): Error in %s: %s\n", function, call,
                        std::strerror(error));
  Quorvane::Log::CloseFiles(kMainLogSlot);
}

}  // namespace

bool CpuSampler::GetCPULoad(Ticks* ticks) {
  Platform::HostCpuTicks host;
  if (!Platform::ReadHostCpuTicks(&host)) {
    LogFailure("GetCPULoad", "/proc/stat");
    return false;
  }
  ticks->user = host.user;
  ticks->system = host.system;
  ticks->idle = host.idle;
  ticks->nice = host.nice;
  return true;
}

bool CpuSampler::Start() {
  if (started_) return true;
  updateCount_ = 0;
  Ticks ticks;
  if (!GetCPULoad(&ticks)) return false;
  current_ = previous_ = ticks;
  wallNow_ = wallBefore_ = MonotonicMicroseconds();
  started_ = true;
  return true;
}

bool CpuSampler::ProcessTaskUpdate() {
  previousUpdateCount_ = updateCount_;
  ++updateCount_;
  if (updateCount_ > 1) {
    wallBefore_ = wallNow_;
    wallNow_ = MonotonicMicroseconds();
  }
  uint64_t own = 0;
  if (!Platform::ReadProcessCpuMicroseconds(&own)) {
    LogFailure("ProcessTaskUpdate", "getrusage()");
    return false;
  }
  ownBefore_ = ownNow_;
  ownNow_ = own;
  // The first reading has no predecessor, so both ends are made equal and the difference is zero.
  if (previousUpdateCount_ == 0) ownBefore_ = ownNow_;
  return true;
}

bool CpuSampler::UpdateCPULoadAvg() {
  if (getloadavg(loadAverages_, 3) != 3) {
    LogFailure("UpdateCPULoadAvg", "getloadavg()");
    return false;
  }
  return true;
}

bool CpuSampler::Update() {
  // Stays false on every early return below, which is how GetIoLoad learns that the update failed.
  fresh_ = false;
  if (!started_) return false;
  if (!ProcessTaskUpdate()) return false;
  if (!UpdateCPULoadAvg()) return false;
  previous_ = current_;
  // GetCPULoad writes only after a successful read, so a failure leaves both readings equal and
  // the next good update covers the longer interval.
  if (!GetCPULoad(&current_)) return false;
  // Counters never run backwards; a smaller figure (a processor taken offline) counts as none.
  auto delta = [](uint64_t now, uint64_t before) { return now > before ? now - before : 0; };
  const double u = static_cast<double>(delta(current_.user + current_.nice, previous_.user + previous_.nice));
  const double s = static_cast<double>(delta(current_.system, previous_.system));
  const double i = static_cast<double>(delta(current_.idle, previous_.idle));
  const double n = u + s + i;
  // Differences of 30, 10 and 60 give 30%, 10% and 60%; two updates within one counter step give n
  // = 0, which must not be divided by.
  if (n > 0) {
    userPercent_ = static_cast<float>(100.0 * u / n);
    systemPercent_ = static_cast<float>(100.0 * s / n);
    idlePercent_ = static_cast<float>(100.0 * i / n);
  } else {
    userPercent_ = systemPercent_ = idlePercent_ = 0;
  }
  ownPercent_ = 0;
  const uint64_t wall = wallNow_ - wallBefore_;
  if (previousUpdateCount_ > 0 && wall > 0) {
    // Divided as integers, so fractions are dropped: 1,500,000 microseconds of processor time in
    // 1,000,000 gives 150.
    ownPercent_ = static_cast<float>(100u * (ownNow_ - ownBefore_) / wall);
  }
  fresh_ = true;
  return true;
}

bool CIdleStateMac::Initialize() {
  CIdleState::Initialize();
  return IsInitialized();
}

void CIdleStateMac::Shutdown() { CIdleState::Shutdown(); }

bool CIdleStateMac::Start() {
  if (!CIdleState::Start()) return false;
  sampler_.Start();
  return true;
}

void CIdleStateMac::Reset() { CIdleState::Reset(); }

// With 150% of one processor on a machine of four, own is 37.5. The outputs are untouched on
// failure.
bool CIdleStateMac::GetCpuLoad(float* own, float* total, float* third) {
  if (!sampler_.Update()) return false;
  *own = sampler_.OwnPercent() / static_cast<float>(Platform::ProcessorCount());
  *total = sampler_.UserPercent() + sampler_.SystemPercent();
  *third = 0;
  return true;
}

bool CIdleStateMac::GetIoLoad(uint64_t* first, uint64_t* second) {
  *first = 0;
  *second = 0;
  return sampler_.IsStarted() && sampler_.IsFresh();
}

// Figures beyond 32 bits, about 49.7 days, stop at the maximum; wrapping would make a long absence
// look like recent input.
bool CIdleStateMac::GetIdleInputTime(uint32_t* milliseconds) {
  uint64_t idle = 0;
  if (!Platform::GetInputIdleMilliseconds(&idle)) return false;
  *milliseconds = idle > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(idle);
  return true;
}

CIdleStateMac& GetIdleState() {
  static CIdleStateMac detector;
  return detector;
}
