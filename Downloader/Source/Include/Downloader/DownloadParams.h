// Every tunable of the download engine, in one process-wide record. The constructor sets the
// defaults, the command line overwrites them once at start-up (DownloaderOptions.h), and the speed
// profiles rewrite the connection limits while sessions run (SpeedProfiles.h). Sessions and their
// parts read the record through a pointer and keep no copy of it.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

struct DownloadParams {
  DownloadParams();

  int32_t listenPort = 4732;  // tried first for the listening socket
  int32_t minPort = 6881;     // the fallback range, tried upward
  int32_t maxPort = 6999;
  uint32_t minUploadRate = 0;
  int32_t maxUploadRate = 0;  // KiB/s, 0 for no cap; while non-zero the upload probe is off
  bool maxUploadRateGiven = false;  // the option named it: a seed run's own rate does not replace it
  int32_t minUploads = 4;     // profile
  int32_t maxUploads = 20;    // profile
  int32_t maxAllowIn = 55;    // profile: connection limit
  int32_t maxRequests = 200;  // profile: outstanding block requests
  int32_t maxPending = 10;
  int32_t blockSize = 16384;          // bytes per requested block
  int32_t maxMessageLength = 131072;  // largest peer message and largest request served
  int32_t maxSimultaneous = 1;        // connections allowed to one peer id
  int32_t maxRatePeriod = 20;         // seconds of the rate meters' window
  int32_t uploadRateFudge = 5;
  int32_t snubTime = 30;
  int32_t requestBacklog = 5;     // profile
  int32_t updateInterval = 1000;  // ms between status updates
  int32_t timeout = 300;          // no-piece time-out of a connection
  int32_t timeoutCheckInterval = 60;  // silence time-out of a connection
  int32_t keepaliveInterval = 40;
  int32_t directFloor = 0;  // when non-zero: the start and floor of the direct-download threshold
  Quorvane::STL::String directDownloadUrl;  // '|'-separated HTTP servers replacing the metainfo's
  bool resolveLocalAddress = true;
  bool allowIncoming = true;
  bool checkHashes = true;
  int32_t choosePath = -1;  // -1 unset; non-zero at session start asks for the save folder
  bool background = false;
  bool autoThrottle = true;
  bool profileSwitching = true;  // speed modes may change while a session runs
  Quorvane::STL::String bgSeed;
  int32_t autoLaunch = -2;  // -2 unset; otherwise overrides the metainfo's value
  bool spew = false;
  Quorvane::STL::String tracker;  // '|'-separated announce addresses replacing the metainfo's
  bool trackerless = false;
  bool excludeHouseSeeds = false;
  bool onlyHouseSeeds = false;
  bool excludeHousePeers = false;
  bool onlyHousePeers = false;
  bool noSeeds = false;
  bool noHttp = false;
  bool noP2P = false;
  bool log = false;
  Quorvane::STL::String logFolder;
  bool pieceStorage = false;
  uint32_t hiddenProcessing = 0;
  int32_t hiddenPort = 9112;  // the launcher channel's port
  bool closeWhenDiskFull = false;
  bool useMetafile = true;
  bool scratch = false;
  bool rescanIfBadPiece = false;
  bool memcached = false;
  bool throttleForeground = false;
  Quorvane::STL::String mcConfPath;
  Quorvane::STL::String responseFile;  // the metainfo file to download
  Quorvane::STL::String locale;
  Quorvane::STL::Vector<Quorvane::STL::String> torrentList;  // one session each
  Quorvane::STL::String url;
  Quorvane::STL::String savePath;  // the working folder at construction
  Quorvane::STL::String launchTarget;
  Quorvane::STL::String cookieFile;
  Quorvane::STL::String cookieName;
  Quorvane::STL::String cookieData;
  Quorvane::STL::String passThroughParams;  // arguments for the launch target, one per line
  bool streaming = false;
  bool seed = false;
  bool flood = false;
  Quorvane::STL::String idleOpt;
  int32_t maxAllowWhenSlow = 20;
  int32_t upnpBy = 10;
  bool dontUseTracker = false;
  bool dontUseBonjour = false;
  bool mtui = false;
  bool noSkin = false;
  Quorvane::STL::String downloadLabel;
  bool newThreshold = true;  // the adaptive direct-download threshold
  bool p2pDisabledByMetainfo = false;
  bool upOnly = false;
  bool downloadAll = false;
};

// The process-wide record, made on the first call (on the main thread, before other threads run).
DownloadParams& GetDownloadParams();

// A seeding, flooding or piece-storage run.
bool IsSeedFloodOrPieceStorage(const DownloadParams& params);

}  // namespace Downloader
