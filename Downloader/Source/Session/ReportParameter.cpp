/*
 * Gathers the statistics of one download and sends them as a single comma-separated line of names
 * and values. SetProgram supplies the identity and enables reporting; the counters and times are
 * filled in from outside, and Send formats them through BuildText. Send does nothing until
 * SetProgram has run and a start time is set. Tracker's settings are shared, so Send borrows them
 * for one message and puts them back.
 */
#include "Downloader/ReportParameter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Downloader/TextUtil.h"
#include "Quorvane/Telemetry/Tracker.h"

namespace Downloader {

using Quorvane::STL::String;

namespace {

constexpr size_t kDeviceBytes = 20;

template <typename... Args>
void Append(String& text, const char* format, Args... args) {
  // snprintf cuts a field that does not fit, so this is for short names with a number; texts of
  // free length are added to the string directly.
  char field[96];
  std::snprintf(field, sizeof field, format, args...);
  text += field;
}

}  // namespace

CReportParameter::CReportParameter() { Reset(); }

CReportParameter::~CReportParameter() = default;

// Clears the measurements only. The program identity, the enabled flag, the device and the hash
// text keep their values.
void CReportParameter::Reset() {
  bonjourFound = 0;
  localPeerMax = 0;
  behindNat = -1;
  upnp = -1;
  uploaded = downloaded = p2pDownloaded = 0;
  fastUploaded = fastDownloaded = localDownloaded = localUploaded = 0;
  std::fill(std::begin(badFlags), std::end(badFlags), 0u);
  badCount = 0;
  // The starting value doubles as the mark that no pause was recorded; while it stands, BuildText
  // leaves out both pause fields.
  pauseMin = kNoPause;
  pauseMax = 0;
  totalSize = bytesLeftAtStart = bytesLeftNow = 0;
  startTime = secondTime = endTime = 0;
}

void CReportParameter::SetProgram(const char* tag, const char* buildText, const char* localeText) {
  programTag = tag ? tag : "";
  build = buildText ? buildText : "";
  locale = localeText ? localeText : "";
  enabled = 1;
}

void CReportParameter::UpdatePauseRange(int32_t value) {
  if (value < pauseMin) {
    pauseMin = value;
  } else if (value > pauseMax) {
    pauseMax = value;
  }
}

String CReportParameter::BuildText() const {
  String text;
  Append(text, "bg,%d,", background);
  Append(text, "bj,%d,", bonjourFound);
  Append(text, "nbj,%d,", localPeerMax);
  Append(text, "bn,%d,", behindNat);
  Append(text, "upnp,%d,", upnp);
  text += "dev,";
  // The limit applies to the raw bytes, before escaping, so it cannot cut an escape sequence in
  // half.
  text += UrlEscape(device.data(), std::min(device.size(), kDeviceBytes));
  text += ",";
  Append(text, "dn,%" PRId64 ",", static_cast<int64_t>(downloaded));
  Append(text, "dnp2p,%" PRId64 ",", static_cast<int64_t>(p2pDownloaded));
  Append(text, "dnd,%" PRId64 ",", static_cast<int64_t>(downloaded - p2pDownloaded));
  Append(text, "dnb,%" PRId64 ",", static_cast<int64_t>(localDownloaded));
  Append(text, "dni,%" PRId64 ",", static_cast<int64_t>(fastDownloaded));
  Append(text, "up,%" PRId64 ",", static_cast<int64_t>(uploaded));
  Append(text, "upi,%" PRId64 ",", static_cast<int64_t>(fastUploaded));
  Append(text, "upb,%" PRId64 ",", static_cast<int64_t>(localUploaded));
  if (pauseMin != kNoPause) {
    Append(text, "mnsp,%d,", pauseMin);
    Append(text, "mxsp,%d,", pauseMax);
  }
  // Packs the count into the upper 16 bits and one bit per flag into the lowest four. A count of 2
  // with flags 0 and 2 set gives 131072 + 5 = 131077.
  const uint32_t bad = (badCount << 16) | (badFlags[0] != 0 ? 1u : 0u) | (badFlags[1] != 0 ? 2u : 0u) |
                       (badFlags[2] != 0 ? 4u : 0u) | (badFlags[3] != 0 ? 8u : 0u);
  Append(text, "bad,%d,", static_cast<int32_t>(bad));
  uint32_t downloadTime, seedTime;
  // A second time splits the span in two: start 100, second 160 and end 200 give td 60 and ts 40.
  // Without it the whole 100 counts as td and ts is 0.
  if (secondTime != 0) {
    downloadTime = secondTime - startTime;
    seedTime = endTime - secondTime;
  } else {
    downloadTime = endTime - startTime;
    seedTime = 0;
  }
  Append(text, "td,%u,", downloadTime);
  Append(text, "ts,%u", seedTime);
  text += ",ti,";
  text += infoHashText;
  return text;
}

void CReportParameter::Send() {
  if (!enabled || startTime == 0) return;
  // The current values are copied before the setters below replace them, so they can be restored
  // once the message is out.
  const String savedName = Tracker::GetAppName();
  const String savedVersion = Tracker::GetAppVersion();
  const String savedLanguage = Tracker::GetLanguage();
  Tracker::SetAppName(programTag.c_str());
  Tracker::SetAppVersion(build.c_str());
  Tracker::ResetAnnounceUrl();
  Tracker::SetLanguage(locale.c_str());
  Tracker::ReportMessage(BuildText().c_str());
  Tracker::SetAppName(savedName.c_str());
  Tracker::SetAppVersion(savedVersion.c_str());
  Tracker::ResetAnnounceUrl();
  Tracker::SetLanguage(savedLanguage.c_str());
}

}  // namespace Downloader
