#include "DownloaderInterface/DisplayRecord.h"

#include <limits>

namespace DownloaderInterface {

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
                                      &record.localAddress, &record.publicAddress}) {
    text->assign(1, '\x01');
  }
  record.connections.clear();
  record.newPieces.clear();
}

}  // namespace DownloaderInterface
