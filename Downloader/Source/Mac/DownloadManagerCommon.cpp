/*
 * Reacts to a session's progress during set-up only, recording the launch text and sending the
 * threshold information.
 */
#include "DownloaderApp/DownloadManagerMac.h"
#include "DownloaderApp/LauncherMessages.h"

void CDownloadManagerCommon::OnSessionProgress(const Downloader::DownloadState& state,
                                               Downloader::CDownloadSession* session) {
  if (state.activity != Downloader::kActivitySetUp) return;
  const int32_t index = session->Index();
  // The last session also qualifies, so a run without a launching session still gets a text.
  if (index == GetAutolaunchIndex() || index == sessionCount_.load() - 1) {
    if (state.folderText != GetLaunchText()) SetLaunchText(state.folderText.c_str());
  }
  SendThresholdInfo(state);
}
