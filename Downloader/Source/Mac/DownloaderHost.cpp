/*
 * Holds the host pointer atomically, shared between threads and not owned.
 */
#include "DownloaderApp/DownloaderHost.h"

namespace {

std::atomic<DownloaderHost*> gHost{nullptr};

}  // namespace

void SetDownloaderHost(DownloaderHost* host) { gHost.store(host); }
DownloaderHost* GetDownloaderHost() { return gHost.load(); }
