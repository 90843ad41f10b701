/*
 * Sets the limits in DownloadParams from one of three built-in profiles, lets ini settings
 * override them, and changes profile while a session runs. The three profile functions share
 * Apply, which works under one process-wide lock and returns the socket buffer sizes instead of
 * setting them; handing them to the network layer is a separate call. SpeedModeSwitch::Start
 * applies the first mode. After that Request merely notes the wanted mode in an atomic, and the
 * next Select carries it out and reports what its caller has to act on.
 */
#include "Downloader/SpeedProfiles.h"

#include "Downloader/Conn.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/String.h"

namespace Downloader {

namespace {

struct ProfileDefaults {
  // Written with its brackets, because Lookup puts it straight before the key: "[Downloader]" and
  // "maxUploads" give "[Downloader]maxUploads".
  const char* section;
  int32_t minUploads;
  int32_t maxUploads;
  int32_t maxRequests;
  int32_t maxAllowIn;
  int32_t requestBacklog;
  // Send size first, then receive, the same order in which Apply builds the pair from the ini.
  SocketBufferSizes sockets;
};

constexpr ProfileDefaults kNormal{"[Downloader]", 4, 20, 200, 55, 5, {8192, 32768}};
constexpr ProfileDefaults kBackground{"[BackgroundDownloader]", 2, 2, 8, 20, 2, {3072, 3072}};
constexpr ProfileDefaults kFast{"[DownloaderFast]", 4, 100, 200, 100, 10, {8192, 32768}};

int32_t Lookup(const IniSettingsMap& ini, const char* section, const char* key) {
  char full[128];
  Quorvane::String::Format(full, sizeof full, "%s%s", section, key);
  return GetIniInt(ini, full);
}

void StoreWhenPresent(int32_t value, int32_t* field) {
  // -1 stands for "not set" and leaves the field as it was. Zero and other negative values are
  // stored as they come.
  if (value != -1) *field = value;
}

// The record is the process's: two sessions setting up at once apply their profiles one after
// the other.
Quorvane::Thread::Mutex gApplyLock;  // a leaf

// Later steps overwrite earlier ones: profile defaults, then the seed and flood rules, then the
// ini. In the normal profile with seed set, maxUploads goes from 20 to 100, and an ini value of 30
// would still end it at 30.
SocketBufferSizes Apply(const ProfileDefaults& profile, bool runRules, DownloadParams& params,
                        const IniSettingsMap& ini, int32_t* directThreshold) {
  Quorvane::Thread::ScopedLock hold(gApplyLock);
  params.minUploads = profile.minUploads;
  params.maxUploads = profile.maxUploads;
  params.maxRequests = profile.maxRequests;
  params.maxAllowIn = profile.maxAllowIn;
  params.requestBacklog = profile.requestBacklog;
  if (runRules) {
    // Flood after seed, so flood wins for the fields both set.
    if (params.seed) {
      params.maxUploads = 100;
      // A rate marked as given is kept. Flood does not touch the rate, so with both flags set this
      // value stays while maxAllowIn ends at 100.
      if (!params.maxUploadRateGiven) params.maxUploadRate = 10000;
      params.maxAllowIn = 1000;
    }
    if (params.flood) {
      params.maxUploads = 100;
      params.maxAllowIn = 100;
      params.maxSimultaneous = 75;
    }
  }
  SocketBufferSizes sockets = profile.sockets;
  // A seeding run is there to upload: the profile's few kilobytes of socket buffer would hold
  // each peer to one buffer per pass of the network thread. The system sizes them to the line.
  if (runRules && params.seed) sockets = {-1, -1};
  const char* section = profile.section;
  StoreWhenPresent(Lookup(ini, section, "minUploads"), &params.minUploads);
  StoreWhenPresent(Lookup(ini, section, "maxUploads"), &params.maxUploads);
  StoreWhenPresent(Lookup(ini, section, "maxRequests"), &params.maxRequests);
  StoreWhenPresent(Lookup(ini, section, "maxAllowIn"), &params.maxAllowIn);
  StoreWhenPresent(Lookup(ini, section, "requestBacklog"), &params.requestBacklog);
  // Stored as yes or no: 0 turns it off, -1 leaves it alone, and any other number turns it on.
  if (const int32_t value = Lookup(ini, section, "newThreshold"); value != -1) params.newThreshold = value != 0;
  // The floor is written first, so an ini threshold replaces it even when it is lower. With a null
  // pointer neither is stored.
  if (params.directFloor != 0 && directThreshold != nullptr) *directThreshold = params.directFloor;
  if (const int32_t value = Lookup(ini, section, "directDownloadThreshold"); value != -1 && directThreshold != nullptr)
    *directThreshold = value;
  const int32_t send = Lookup(ini, section, "SendBufSize");
  const int32_t receive = Lookup(ini, section, "RcvBufSize");
  // One size alone changes nothing. When both are given they also replace the -1 pair of a seeding
  // run.
  if (send != -1 && receive != -1) sockets = {send, receive};
  return sockets;
}

SocketBufferSizes ApplyMode(int32_t mode, DownloadParams& params, const IniSettingsMap& ini,
                            int32_t* directThreshold) {
  switch (mode) {
    case kSpeedModeBackground:
      return ApplyBackgroundProfile(params, ini, directThreshold);
    case kSpeedModeFast:
      return ApplyFastProfile(params, ini, directThreshold);
    // A mode that is neither background nor fast gets the normal profile.
    default:
      return ApplyNormalProfile(params, ini, directThreshold);
  }
}

}  // namespace

ProfileLimits ReadProfileLimits(const DownloadParams& params) {
  // Apply holds the same lock for all its steps, so this copy cannot catch a profile half applied.
  Quorvane::Thread::ScopedLock hold(gApplyLock);
  return ProfileLimits{params.minUploads,     params.maxUploads,    params.maxRequests,     params.maxAllowIn,
                       params.requestBacklog, params.maxUploadRate, params.maxSimultaneous, params.newThreshold};
}

void ApplySocketBufferSizes(const SocketBufferSizes& sizes) {
  // The layer takes the receive size first; the settings name each size for what it is.
  Quorvane::Net::Conn::SetSocketBufferSizes(sizes.receive, sizes.send);
}

SocketBufferSizes ApplyNormalProfile(DownloadParams& params, const IniSettingsMap& ini, int32_t* directThreshold) {
  return Apply(kNormal, true, params, ini, directThreshold);
}

SocketBufferSizes ApplyBackgroundProfile(DownloadParams& params, const IniSettingsMap& ini, int32_t* directThreshold) {
  return Apply(kBackground, false, params, ini, directThreshold);
}

SocketBufferSizes ApplyFastProfile(DownloadParams& params, const IniSettingsMap& ini, int32_t* directThreshold) {
  return Apply(kFast, false, params, ini, directThreshold);
}

bool SpeedModeSwitch::Start(int32_t mode, DownloadParams& params, const IniSettingsMap& ini,
                            int32_t* directThreshold, SocketBufferSizes* sockets) {
  // Refused before anything is changed. profileSwitching is not asked here, so the first mode is
  // applied even when later switches are turned off.
  if (mode < kSpeedModeNormal || mode > kSpeedModeFast) return false;
  const SocketBufferSizes sizes = ApplyMode(mode, params, ini, directThreshold);
  if (sockets != nullptr) *sockets = sizes;
  current_ = mode;
  // Kept equal to current_, or the next Select would take the old value for a new request.
  requested_.store(mode, std::memory_order_relaxed);
  return true;
}

bool SpeedModeSwitch::Request(int32_t mode, const DownloadParams& params) {
  // Only the upper bound is tested. A value below the normal mode is accepted here and becomes
  // normal in Select.
  if (!params.profileSwitching || mode > kSpeedModeFast) return false;
  requested_.store(mode, std::memory_order_relaxed);
  return true;
}

SpeedModeChange SpeedModeSwitch::Select(DownloadParams& params, const IniSettingsMap& ini, int32_t* directThreshold) {
  SpeedModeChange change;
  change.oldMode = change.newMode = current_;
  if (!params.profileSwitching) return change;
  int32_t requested = requested_.load(std::memory_order_relaxed);
  if (requested == current_) return change;
  if (requested != kSpeedModeBackground && requested != kSpeedModeFast) {
    // Only when no newer request came in meanwhile.
    requested_.compare_exchange_strong(requested, kSpeedModeNormal, std::memory_order_relaxed);
    requested = kSpeedModeNormal;
  }
  change.switched = true;
  change.newMode = requested;
  change.sockets = ApplyMode(requested, params, ini, directThreshold);
  // By the defaults, leaving fast lowers maxAllowIn from 100 to 55 or 20, and entering background
  // lowers it to 20, so the table may hold more peers than the new limit.
  change.closeAboveMaxAllowIn = current_ == kSpeedModeFast || requested == kSpeedModeBackground;
  change.announceSoon = current_ == kSpeedModeBackground;
  current_ = requested;
  return change;
}

}  // namespace Downloader
