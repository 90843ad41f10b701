/*
 * Connects a download session to the installer: progress is kept as a snapshot that callers can
 * poll, and report details and transfer switches are set for the engine. Report details take
 * effect in PrepareForStart, so they must be set before it runs.
 */
#include "InstallerDownload.h"

#include "Downloader/BTSession.h"
#include "Downloader/ReportParameter.h"

using Quorvane::Thread::ScopedLock;

CQVDownloadSession::CQVDownloadSession(Downloader::CDownloadManager* manager) : CDownloadSession(manager) {}

CQVDownloadSession::~CQVDownloadSession() = default;

Downloader::DownloadParams& CQVDownloadSession::ParametersInForce() { return Downloader::GetDownloadParams(); }

// Copied under the lock GetStatus also takes, so a reader never sees a half-written state.
void CQVDownloadSession::OnProgress(const Downloader::DownloadState& state) {
  ScopedLock lock(snapshotLock_);
  snapshot_ = state;
}

bool CQVDownloadSession::PrepareForStart() {
  if (reportSet_ == 1) Report().SetProgram(reportTag_.c_str(), reportVersion_.c_str(), reportLocale_.c_str());
  Downloader::DownloadParams& params = Downloader::GetDownloadParams();
  // A known save folder: the engine never asks for one.
  if (!params.savePath.empty()) params.choosePath = 0;
  return true;
}

// The result value is ignored; a last state is published only if no stop was requested and an
// engine exists.
void CQVDownloadSession::OnThreadResult(int32_t) {
  if (!stopRequested.load() && ResultActivity() != 0 && Engine() != nullptr) Engine()->PublishState();
}

bool CQVDownloadSession::LoadAndPrepare(const char* metainfoPath, const Downloader::DownloadParams& params) {
  return LoadResponseFile(metainfoPath) && Prepare(params);
}

void CQVDownloadSession::GetStatus(Downloader::DownloadState* state) {
  ScopedLock lock(snapshotLock_);
  *state = snapshot_;
}

void CQVDownloadSession::SetReportParameters(const char* tag, const char* version, const char* locale) {
  auto orDefault = [](const char* text, const char* fallback) {
    return Quorvane::STL::String(text != nullptr && text[0] != '\0' ? text : fallback);
  };
  reportSet_ = 1;
  reportTag_ = orDefault(tag, "QITLM");
  reportVersion_ = orDefault(version, "-1");
  reportLocale_ = orDefault(locale, "Unknown");
}

void CQVDownloadSession::SetHttpEnabled(bool enabled) { ParametersInForce().noHttp = !enabled; }

void CQVDownloadSession::SetPeerToPeer(bool peerToPeer, bool uploadOnly) {
  // Upload-only still needs the switch on. If both arguments are true, peerToPeer wins and upOnly
  // becomes false; if both are false, upOnly keeps its value.
  PeerToPeerSwitch().store(peerToPeer || uploadOnly ? 1 : 0);
  if (peerToPeer) {
    ParametersInForce().upOnly = false;
  } else if (uploadOnly) {
    ParametersInForce().upOnly = true;
  }
}
