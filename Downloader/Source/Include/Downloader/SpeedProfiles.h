// The three speed profiles and the switch between them. A profile rewrites the connection limits
// of the shared DownloadParams from its defaults and the INI settings of its section
// ("[Downloader]", "[BackgroundDownloader]", "[DownloaderFast]"), gives the socket buffer sizes
// for sockets opened afterwards and may set the session's direct-download threshold. An INI
// value of -1 counts as absent.
#pragma once

#include <atomic>
#include <cstdint>

#include "Downloader/DownloadParams.h"
#include "Downloader/IniSettings.h"

namespace Downloader {

enum SpeedMode : int32_t { kSpeedModeNormal = 0, kSpeedModeBackground = 1, kSpeedModeFast = 2 };

struct SocketBufferSizes {
  int32_t send;
  int32_t receive;
};

// Hands the sizes to the connection layer for the sockets it opens afterwards.
void ApplySocketBufferSizes(const SocketBufferSizes& sizes);

// Each writes minUploads, maxUploads, maxRequests, maxAllowIn, requestBacklog and newThreshold,
// sets *directThreshold when directFloor is non-zero or the section names a threshold, and
// answers the socket buffer sizes. The normal profile also applies the seed and flood rules.
SocketBufferSizes ApplyNormalProfile(DownloadParams& params, const IniSettingsMap& ini, int32_t* directThreshold);
SocketBufferSizes ApplyBackgroundProfile(DownloadParams& params, const IniSettingsMap& ini, int32_t* directThreshold);
SocketBufferSizes ApplyFastProfile(DownloadParams& params, const IniSettingsMap& ini, int32_t* directThreshold);

// The fields a profile writes, as one consistent copy. The record is shared by every session and
// another session may be applying its profile: read them through here, never directly.
struct ProfileLimits {
  int32_t minUploads;
  int32_t maxUploads;
  int32_t maxRequests;
  int32_t maxAllowIn;
  int32_t requestBacklog;
  int32_t maxUploadRate;
  int32_t maxSimultaneous;
  bool newThreshold;
};
ProfileLimits ReadProfileLimits(const DownloadParams& params);

// What a switch asks of the running session.
struct SpeedModeChange {
  bool switched = false;
  int32_t oldMode = 0;
  int32_t newMode = 0;
  SocketBufferSizes sockets = {0, 0};
  // Leaving the fast mode or entering the background mode: close connections above maxAllowIn.
  bool closeAboveMaxAllowIn = false;
  // Leaving the background mode: ask the tracker for peers within a second.
  bool announceSoon = false;
};

// A session's current and requested speed modes. Request runs on the main thread (under the
// manager's sessions lock); Start and Select run on the session's own thread.
class SpeedModeSwitch {
 public:
  // The session's first profile, applied before any part of it exists: 1 background, 2 fast,
  // 0 normal. False, and nothing applied, for any other mode.
  bool Start(int32_t mode, DownloadParams& params, const IniSettingsMap& ini, int32_t* directThreshold,
             SocketBufferSizes* sockets);
  // Refused (false, nothing changed) while profile switching is off or for a mode above 2; the
  // mode takes effect at the next Select, where any mode but 1 and 2 means the normal one.
  bool Request(int32_t mode, const DownloadParams& params);
  // Called before every status update: applies the requested profile when it differs from the
  // current one. The caller pushes the new limits into the unchoker, the download side and the
  // connection manager, acts on the change's flags and publishes the new mode.
  SpeedModeChange Select(DownloadParams& params, const IniSettingsMap& ini, int32_t* directThreshold);

  int32_t Current() const { return current_; }
  int32_t Requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  int32_t current_ = kSpeedModeNormal;
  std::atomic<int32_t> requested_{kSpeedModeNormal};
};

}  // namespace Downloader
