// The parts a BTSession owns, made by Init in the order they depend on each other and torn down
// by Shutdown in the reverse order.
#pragma once

#include <memory>

#include "Downloader/BTSession.h"
#include "Downloader/DownloadCoordinator.h"
#include "Downloader/LocalDiscovery.h"
#include "Downloader/PeerConnectionManager.h"
#include "Downloader/PieceHelper.h"
#include "Downloader/PieceSelector.h"
#include "Downloader/ProgressCallback.h"
#include "Downloader/RateMeter.h"
#include "Downloader/SessionStorage.h"
#include "Downloader/StorageWrapper.h"
#include "Downloader/TimeLeftEstimator.h"
#include "Downloader/TrackerClient.h"
#include "Downloader/UnchokeScheduler.h"

namespace Downloader {


struct BTSession::Parts {
  StorageWrapper store;
  std::unique_ptr<SessionStorage> storage;
  std::unique_ptr<TrackerClient> tracker;
  std::unique_ptr<UnchokeScheduler> unchoker;
  // upload, download, p2p download, local download, local upload, fast upload, fast download
  std::unique_ptr<RateMeter> uploadMeter, downloadMeter, p2pDownloadMeter, localDownloadMeter, localUploadMeter,
      fastUploadMeter, fastDownloadMeter;
  std::unique_ptr<TimeLeftEstimator> estimator;
  std::unique_ptr<PieceSelector> picker;
  std::unique_ptr<PieceHelper> http;
  std::unique_ptr<DownloadCoordinator> downloader;
  std::unique_ptr<PeerConnectionManager> connections;
  std::unique_ptr<LocalDiscovery> discovery;  // null until registered
};

}  // namespace Downloader
