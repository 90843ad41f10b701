// The usage report of a download session: the figures of one run (how much came from peers, from
// local peers and over HTTP, how much went up, NAT, UPnP and DNS-SD outcomes, how long it took),
// collected between Reset at the run's start and Send at its end, and sent as one telemetry
// message.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

class CReportParameter {
 public:
  static constexpr int32_t kNoPause = 2147483647;

  CReportParameter();
  virtual ~CReportParameter();

  // Back to the figures of a fresh run; background, device and infoHashText are kept.
  void Reset();
  // Enables the report: program tag ("QDNM", "QSIM", "QITLM"), build number, interface locale.
  void SetProgram(const char* programTag, const char* build, const char* locale);
  // The first value only sets pauseMin.
  void UpdatePauseRange(int32_t value);
  // The report text of the current figures.
  Quorvane::STL::String BuildText() const;
  // Sends the report through the telemetry tracker under this program's name, version and
  // locale, and restores the tracker's own afterwards. Nothing without SetProgram or before the
  // run took its start time.
  void Send();

  uint8_t enabled = 0;
  Quorvane::STL::String programTag;
  Quorvane::STL::String build;
  Quorvane::STL::String locale;
  uint8_t background = 0;        // bg
  uint8_t bonjourFound = 0;      // bj: the DNS-SD registration succeeded
  int32_t localPeerMax = 0;      // nbj: most local peers known, plus one
  int32_t behindNat = -1;        // bn: public and local address differ (-1 unknown)
  int32_t upnp = -1;             // upnp: 2 when the port is mapped on the gateway, else 0
  Quorvane::STL::String device;  // dev: the gateway's model name
  uint64_t uploaded = 0;         // up
  uint64_t downloaded = 0;       // dn: peers and HTTP
  uint64_t p2pDownloaded = 0;    // dnp2p
  uint64_t fastUploaded = 0;     // upi
  uint64_t fastDownloaded = 0;   // dni
  uint64_t localDownloaded = 0;  // dnb
  uint64_t localUploaded = 0;    // upb
  uint32_t badFlags[4] = {};     // bad
  uint32_t badCount = 0;
  int32_t pauseMin = kNoPause;  // mnsp: ms
  int32_t pauseMax = 0;         // mxsp: ms
  uint64_t totalSize = 0;       // not reported
  uint64_t bytesLeftAtStart = 0;
  uint64_t bytesLeftNow = 0;
  Quorvane::STL::String infoHashText;  // ti
  uint32_t startTime = 0;   // s
  uint32_t secondTime = 0;  // s
  uint32_t endTime = 0;     // s
};

}  // namespace Downloader
