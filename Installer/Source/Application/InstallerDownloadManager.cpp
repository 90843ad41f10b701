/*
 * Creates the installer's download sessions, calls DeleteEngine on each before deleting it, and
 * holds the one shared manager.
 */
#include "InstallerDownload.h"

Downloader::CDownloadSession* CQVDownloadManager::CreateSession() { return new CQVDownloadSession(this); }

void CQVDownloadManager::DeleteSession(Downloader::CDownloadSession* session) {
  if (session == nullptr) return;
  session->DeleteEngine();
  delete session;
}

CQVDownloadManager& GetInstallerDownloadManager() {
  static CQVDownloadManager manager;
  return manager;
}
