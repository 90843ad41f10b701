// The downloader's side of the launcher's messages that the manager handles: the response-file
// path, the piece thresholds and the tags the launcher sends, and the progress, rate and
// piece-group reports that go back. What the launcher sent stays for the life of the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Downloader/DownloadState.h"
#include "Shared/CommChannel/CommBuf.h"

// The handler given to LauncherClient::Connect; on the channel's read thread.
bool HandleLauncherMessage(CommChannel::CommBuf* message, int32_t userValue);
// From the controller's state refresh, with the state shown (main thread).
void SendProgressToLauncher(const Downloader::DownloadState& state);
// False, sending nothing, without a launcher link or before the groups are known.
bool SendThresholdInfo(const Downloader::DownloadState& state);

// The response-file path of the launcher's last 0x8007 message ("" before one). The serial counts
// the paths received: taken before the request, the wait is true once a later path came within
// timeoutMs.
std::string LauncherTorrentPath();
uint64_t LauncherTorrentPathSerial();
bool WaitForLauncherTorrentPath(uint64_t serialBefore, uint32_t timeoutMs);
// The two piece thresholds of the last 0x8009 message; false before one came.
bool LauncherPieceThresholds(uint64_t* first, uint64_t* second);
// Every tag the launcher sent, in order.
std::vector<std::string> LauncherTags();
// Back to nothing received (for tests).
void ResetLauncherMessages();
