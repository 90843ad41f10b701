/*
 * Fills the record the windows draw from out of a session's state, and puts a record into a
 * condition that forces a full redraw. FromDownloadState is the way in for live data;
 * ResetDisplayedState prepares the record that later serves as the one drawn last, so that
 * comparisons against it find differences.
 */
#include "DownloaderInterface/DisplayRecord.h"

#include <cstring>
#include <limits>

#include "Downloader/DownloadState.h"
#include "Downloader/NetworkConfig.h"

namespace DownloaderInterface {

// Takes no lock, so the caller must keep the state from changing during the copy. With no mapping,
// or one whose port is not mapped, portMapped stays 0 and both names stay empty.
DisplayRecord FromDownloadState(const Downloader::DownloadState& state, const Downloader::UPnPDeviceState* mapping) {
  DisplayRecord r;
  r.percentDone = state.percentDone;
  r.done = state.done;
  r.activity = state.activity;
  r.timeLeft = state.timeLeft;
  r.timeLeftShown = state.timeLeftShown;
  r.uploaded = state.uploaded;
  r.downloaded = state.downloaded;
  r.totalSize = state.totalSize;
  r.bytesLeft = state.bytesLeft;
  r.downloadRate = state.downloadRate;
  r.uploadRate = state.uploadRate;
  r.peerIdText = state.peerIdText;
  r.folderText = state.folderText;
  r.activityLabel = state.activityLabel;
  r.launchText = state.launchText;
  r.infoHashText = state.infoHashText;
  r.listenPort = state.listenPort;
  r.localAddress = state.localAddress;
  r.publicAddress = state.publicAddress;
  r.trackerProblem = state.trackerProblem;
  r.connections = state.connections;
  r.pieceCount = state.pieceCount;
  r.newPieces = state.newPieces;
  r.alert1 = state.alert1;
  r.alert2 = state.alert2;
  r.alertSeverity = state.alertSeverity;
  r.speedMode = state.speedMode;
  r.launcherFigure = state.httpRateFigure;
  // The names are written before the flag is set, and read only once it is. The device state
  // keeps the gateway's manufacturer, which stands for its friendly name.
  if (mapping != nullptr && mapping->portMapped.load()) {
    r.portMapped = 1;
    // The length is bounded by the array, so a name that fills it without a closing zero is not
    // read past its end.
    r.mappingFriendlyName.assign(mapping->manufacturer, strnlen(mapping->manufacturer, sizeof mapping->manufacturer));
    r.mappingModelName.assign(mapping->modelName, strnlen(mapping->modelName, sizeof mapping->modelName));
  }
  return r;
}

// Zero would not do as a marker for the figures: a fresh download really has 0 bytes and a rate of
// 0, which would compare equal and leave the line undrawn. Hence the largest values for the
// unsigned fields and -1 for the signed ones.
void ResetDisplayedState(DisplayRecord& record) {
  constexpr uint64_t kNever64 = std::numeric_limits<uint64_t>::max();
  constexpr uint32_t kNever32 = std::numeric_limits<uint32_t>::max();
  record.percentDone = -1.0f;
  record.done = 0xFF;
  record.timeLeftShown = 0xFF;
  record.activity = -1;
  record.timeLeft = kNever32;
  record.uploaded = record.downloaded = record.totalSize = record.bytesLeft = kNever64;
  record.downloadRate = record.uploadRate = kNever32;
  record.listenPort = -1;
  record.pieceCount = -1;
  record.alert1 = record.alert2 = record.alertSeverity = -1;
  record.speedMode = -1;
  record.portMapped = 0xFF;
  record.launcherFigure = kNever64;
  record.activityLabel.clear();
  // The texts below are compared too: a value no session publishes makes them differ.
  for (Quorvane::STL::String* text : {&record.peerIdText, &record.folderText, &record.launchText, &record.infoHashText,
                                      &record.localAddress, &record.publicAddress, &record.mappingFriendlyName,
                                      &record.mappingModelName}) {
    text->assign(1, '\x01');
  }
  // Emptying is enough for the two lists, since DrawFields hands the rows on without comparing
  // them and pieces are applied, not compared.
  record.connections.clear();
  record.newPieces.clear();
}

}  // namespace DownloaderInterface
