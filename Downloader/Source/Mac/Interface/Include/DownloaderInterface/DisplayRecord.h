// What the windows show of one download: the part of a session's published state that the main
// window, the connection information and the launcher's progress read. A session's state is
// copied into one of these whole; the windows compare the copy they draw with the one drawn last
// and touch only the widgets whose source changed.
#pragma once

#include <cstdint>

#include "Downloader/PeerConnectionManager.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {
struct DownloadState;
struct UPnPDeviceState;
}

namespace DownloaderInterface {

struct DisplayRecord {
  float percentDone = 0;
  uint8_t done = 0;
  int32_t activity = 0;
  uint32_t timeLeft = 0;
  uint8_t timeLeftShown = 0;  // the time left is worth showing
  uint64_t uploaded = 0;
  uint64_t downloaded = 0;
  uint64_t totalSize = 0;
  uint64_t bytesLeft = 0;
  uint32_t downloadRate = 0;
  uint32_t uploadRate = 0;
  Quorvane::STL::String peerIdText;
  Quorvane::STL::String folderText;
  Quorvane::STL::String activityLabel;
  Quorvane::STL::String launchText;
  Quorvane::STL::String infoHashText;
  int64_t listenPort = 0;
  Quorvane::STL::String localAddress;
  Quorvane::STL::String publicAddress;
  Quorvane::STL::String trackerProblem;  // the last announce's failure; empty after a good one
  // The public address's port mapping, for its text.
  uint8_t portMapped = 0;
  Quorvane::STL::String mappingFriendlyName;
  Quorvane::STL::String mappingModelName;
  Quorvane::STL::Vector<Downloader::ConnectionInfo> connections;
  int64_t pieceCount = 0;
  // Pieces stored since the last hand-over; a negative entry -1-p names piece p as bad.
  Quorvane::STL::Vector<int32_t> newPieces;
  int32_t alert1 = 0;
  int32_t alert2 = 0;
  int32_t alertSeverity = 0;
  int32_t speedMode = 0;
  uint64_t launcherFigure = 0;  // the 64-bit figure the launcher is sent with the progress
};

// The fields of a session's record that the windows show, with the session's port mapping (which
// is not part of the record; none when null): whether the port is mapped and, when it is, the
// gateway's names.
DisplayRecord FromDownloadState(const Downloader::DownloadState& state, const Downloader::UPnPDeviceState* mapping = nullptr);

// The never-shown state: every field differs from anything a session publishes, so the next
// comparison redraws everything.
void ResetDisplayedState(DisplayRecord& record);

}  // namespace DownloaderInterface
