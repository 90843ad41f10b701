// The installer's download manager and session over the engine's bases, the front end's
// process-wide object and the handle its callers keep.
#pragma once

#include <cstdint>

#include "Downloader/DownloadManager.h"
#include "Downloader/DownloadParams.h"
#include "Downloader/DownloadSession.h"
#include "Downloader/DownloadState.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

class CQVDownloadSession final : public Downloader::CDownloadSession {
 public:
  explicit CQVDownloadSession(Downloader::CDownloadManager* manager);
  ~CQVDownloadSession() override;

  void OnProgress(const Downloader::DownloadState& state) override;
  bool PrepareForStart() override;
  void OnThreadResult(int32_t result) override;

  bool LoadAndPrepare(const char* metainfoPath, const Downloader::DownloadParams& params);
  void GetStatus(Downloader::DownloadState* state);
  void SetReportParameters(const char* tag, const char* version, const char* locale);
  void SetHttpEnabled(bool enabled);
  void SetPeerToPeer(bool peerToPeer, bool uploadOnly);

  bool ReportSet() const { return reportSet_ != 0; }
  const Quorvane::STL::String& ReportTag() const { return reportTag_; }
  const Quorvane::STL::String& ReportVersion() const { return reportVersion_; }
  const Quorvane::STL::String& ReportLocale() const { return reportLocale_; }

 private:
  // The parameters the session works with: the process-wide record, whether or not it runs.
  static Downloader::DownloadParams& ParametersInForce();

  Quorvane::Thread::Mutex snapshotLock_;
  Downloader::DownloadState snapshot_;
  uint8_t reportSet_ = 0;
  Quorvane::STL::String reportTag_;
  Quorvane::STL::String reportVersion_;
  Quorvane::STL::String reportLocale_;
};

// A factory and manager reference for the front end's sessions: they never enter its session map.
class CQVDownloadManager final : public Downloader::CDownloadManager {
 public:
  CQVDownloadManager() : CDownloadManager(1) {}
  ~CQVDownloadManager() override = default;

  void OnAllComplete() override { StopAllSessions(); }
  Downloader::CDownloadSession* CreateSession() override;
  void DeleteSession(Downloader::CDownloadSession* session) override;
  void StopTimers() override {}
};

struct DownloaderSessionHandle {
  Downloader::DownloadParams* params = nullptr;
  CQVDownloadSession* session = nullptr;
};

class CQVBitTorrent {
 public:
  static CQVBitTorrent& GetInstance();
  virtual ~CQVBitTorrent() = default;

  DownloaderSessionHandle* NewHandle();
  void FreeHandle(DownloaderSessionHandle* handle);
};

CQVDownloadManager& GetInstallerDownloadManager();
