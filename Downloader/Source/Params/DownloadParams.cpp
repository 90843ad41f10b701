/*
 * Keeps one shared set of download parameters, whose save path starts as the working directory,
 * and groups the seed, flood and piece-storage modes into one test.
 */
#include "Downloader/DownloadParams.h"

#include "Quorvane/Sys/File.h"

namespace Downloader {

DownloadParams::DownloadParams() {
  char folder[1024];
  if (Quorvane::File::GetWorkingDirectory(folder, sizeof folder)) savePath = folder;
}

DownloadParams& GetDownloadParams() {
  static DownloadParams params;
  return params;
}

bool IsSeedFloodOrPieceStorage(const DownloadParams& params) {
  return params.seed || params.flood || params.pieceStorage;
}

}  // namespace Downloader
