/*
 * Plain functions that drive download sessions through an opaque handle. DownloaderStartup must
 * succeed before DownloaderCreateSession hands out a handle; options and report parameters then
 * act on the handle's session until DownloaderDestroySession frees both. CQVBitTorrent makes and
 * frees the handles, while the installer's download manager creates and deletes the sessions in
 * them.
 */
#include "Application/DownloadFrontEnd.h"

#include <atomic>

#include "Downloader/Conn.h"
#include "Downloader/DownloadState.h"
#include "Downloader/EngineLog.h"
#include "Downloader/RegionServerTable.h"
#include "InstallerDownload.h"
#include "Quorvane/Sys/File.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

namespace {

// The result of the last startup, cleared by shutdown; DownloaderCreateSession refuses to work
// while it is false.
std::atomic<bool> gStartupDone{false};

}  // namespace

CQVBitTorrent& CQVBitTorrent::GetInstance() {
  static CQVBitTorrent frontEnd;
  return frontEnd;
}

// The caller owns the handle and must return it through FreeHandle. The params belong to the
// downloader and are only pointed to, so FreeHandle leaves them alone. The session may be null,
// which DownloaderCreateSession checks.
DownloaderSessionHandle* CQVBitTorrent::NewHandle() {
  auto* handle = new DownloaderSessionHandle;
  handle->params = &Downloader::GetDownloadParams();
  handle->session = static_cast<CQVDownloadSession*>(GetInstallerDownloadManager().CreateSession());
  return handle;
}

void CQVBitTorrent::FreeHandle(DownloaderSessionHandle* handle) {
  if (handle == nullptr) return;
  if (handle->session != nullptr) {
    // The manager created the session, so it has to delete it; deleting the handle alone would
    // leave the session behind.
    GetInstallerDownloadManager().DeleteSession(handle->session);
    handle->session = nullptr;
  }
  delete handle;
}

bool DownloaderStartup() {
  const bool ok = Quorvane::Net::Conn::Startup();
  // Stays 0, meaning no logging, if the setting is not loaded. The one number is both switch and
  // flags: 5 turns logging on with flags 5.
  int32_t value = 0;
  ZRegLoadNumber("Quorvane Downloader", "Logging", 1, &value);
  Downloader::LogSettings::SetFolder("Logs/");
  Downloader::LogSettings::SetEnabled(value != 0);
  Downloader::LogSettings::SetFlags(static_cast<uint32_t>(value));
  Downloader::GetRegionServerTable().Initialize();
  gStartupDone.store(ok);
  return ok;
}

DownloaderSessionHandle* DownloaderCreateSession(const char* metainfoPath, const char* destination) {
  if (!gStartupDone.load() || metainfoPath == nullptr) return nullptr;
  if (Quorvane::File::Exists(metainfoPath) != 1) return nullptr;  // a folder is refused
  CQVBitTorrent& frontEnd = CQVBitTorrent::GetInstance();
  DownloaderSessionHandle* handle = frontEnd.NewHandle();
  // Set before LoadAndPrepare, which is given these params. A null destination keeps the save path
  // already there.
  if (destination != nullptr) handle->params->savePath = destination;
  // A session that cannot be prepared is freed here, so callers get either a prepared handle or
  // null.
  if (handle->session == nullptr || !handle->session->LoadAndPrepare(metainfoPath, *handle->params)) {
    frontEnd.FreeHandle(handle);
    return nullptr;
  }
  return handle;
}

void DownloaderSetReportParameters(DownloaderSessionHandle* handle, const char* tag, const char* version,
                                   const char* locale) {
  if (handle == nullptr || handle->session == nullptr) return;
  handle->session->SetReportParameters(tag, version, locale);
}

int DownloaderSetOption(DownloaderSessionHandle* handle, uint32_t type, const char* value) {
  if (handle == nullptr || handle->session == nullptr) return 0;
  // Any non-empty text switches an option on, even "0"; null and "" switch it off.
  const bool flag = value != nullptr && value[0] != '\0';
  Downloader::DownloadState status;
  handle->session->GetStatus(&status);
  // Options can change only while the session reports activity 0; otherwise nothing is touched and
  // 0 is returned.
  if (status.activity != 0) return 0;
  Downloader::DownloadParams& params = *handle->params;
  switch (type) {
    case kDownloaderOptionStreaming:
      params.streaming = flag;
      break;
    case kDownloaderOptionPeerToPeer:
      handle->session->SetPeerToPeer(flag, flag);
      break;
    case kDownloaderOptionHttp:
      handle->session->SetHttpEnabled(flag);
      break;
    case kDownloaderOptionAutoThrottle:
      params.autoThrottle = flag;
      break;
    case kDownloaderOptionUseMetafile:
      params.useMetafile = flag;
      break;
    case kDownloaderOptionExtraArgument:
      handle->session->SetExtraArgument(value);
      break;
    // An unknown type changes nothing but still returns 1.
    default:
      break;
  }
  return 1;
}

void DownloaderSwitchToUploadOnly(DownloaderSessionHandle* handle, uint8_t uploadOnly) {
  if (handle == nullptr || handle->session == nullptr) return;
  // With the peer-to-peer switch at 0 the call does nothing, so HTTP is not turned off for a
  // session that has no other source.
  if (handle->session->PeerToPeerSwitch().load() == 0) return;
  handle->session->SetHttpEnabled(false);
  handle->session->SetPeerToPeer(false, uploadOnly != 0);
}

int DownloaderDestroySession(DownloaderSessionHandle* handle) {
  if (handle != nullptr) CQVBitTorrent::GetInstance().FreeHandle(handle);
  return 1;
}

// Frees no handles. New sessions are refused until DownloaderStartup succeeds again.
void DownloaderShutdown() {
  Quorvane::Net::Conn::Shutdown();
  gStartupDone.store(false);
}
