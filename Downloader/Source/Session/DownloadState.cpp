/*
 * Derives summary figures from a download's raw counters and alert codes. AlertList collects codes
 * in the order they were raised; ApplyAlerts copies the first two and a severity into
 * DownloadState, while AlertTextKey and AlertLinkKey turn a code into string keys. The Update
 * methods work from the fields or arguments of the moment, so the raw values have to be refreshed
 * first. HttpRateHistory stands apart, with its own ring of rate samples.
 */
#include "Downloader/DownloadState.h"

#include <algorithm>
#include <iterator>

#include "Quorvane/Sys/Time.h"

namespace Downloader {

namespace {

constexpr uint32_t kStallSeconds = 360;
constexpr uint64_t kShownRate = 15359;  // bytes per second above which the time left is shown

struct AlertKeys {
  int32_t code;
  const char* text;
  const char* link;
};

// Row n must hold code n: FindKeys indexes by position and does not compare the code field, so a
// row inserted in the middle would shift the texts of the codes after it.
constexpr AlertKeys kAlertKeys[] = {
    {0, "AlertNone", ""},
    {1, "AlertFirewall", "AlertFirewallURL"},
    {2, "AlertTrackerNotResponding", "AlertTrackerNotRespondingURL"},
    {3, "AlertNoDirectDownload", "AlertNoDirectDownloadURL"},
    {4, "AlertListeningPort", "AlertListeningPortURL"},
    {5, "AlertProblemsSaving", "AlertProblemsSavingURL"},
    {6, "AlertPeerToPeerDisabled", "AlertPeerToPeerDisabledURL"},
    {7, "AlertIncompatibleNetworkCardPeerToPeerDisabled", "AlertIncompatibleNetworkCardURL"},
    {8, "AlertIncompatibleNetworkCardPeerToPeerEnabled", "AlertIncompatibleNetworkCardURL"},
    {9, "AlertDataVerificationError", "AlertDataVerificationErrorURL"},
    {10, "AlertDataVerificationError", "AlertDataVerificationErrorURL"},
    {11, "AlertTrackerError", "AlertTrackerErrorURL"},
    {12, "DownloadNotAuthorized", "AlertDownloadNotAuthorizedURL"},
    {13, "DownloadExpired", "AlertDownloadExpiredURL"},
    {14, "AlertTrackerError", "AlertTrackerErrorURL"},
    {15, "AlertConnectionLost", "AlertConnectionLostURL"},
    {16, "InsufficientSpaceFree", "AlertInsufficientSpaceURL"},
    {17, "InsufficientSpaceFree", "AlertInsufficientSpaceURL"},
};

const AlertKeys* FindKeys(int32_t code) {
  if (code < 0 || code >= static_cast<int32_t>(std::size(kAlertKeys))) return nullptr;
  return &kAlertKeys[code];
}

}  // namespace

const char* AlertTextKey(int32_t code) {
  const AlertKeys* keys = FindKeys(code);
  return keys ? keys->text : "";
}

const char* AlertLinkKey(int32_t code) {
  const AlertKeys* keys = FindKeys(code);
  return keys ? keys->link : "";
}

// Skipping a code already listed keeps its original place in the order, and lets Remove stop after
// one match.
void AlertList::Add(int32_t code) {
  if (!Contains(code)) codes_.push_back(code);
}

void AlertList::Remove(int32_t code) {
  const auto found = std::find(codes_.begin(), codes_.end(), code);
  if (found != codes_.end()) codes_.erase(found);
}

bool AlertList::Contains(int32_t code) const {
  return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

// 0 stands for no alert and matches the AlertNone row of the key table.
int32_t AlertList::GetFirst() const { return codes_.empty() ? 0 : codes_[0]; }

int32_t AlertList::GetSecond() const { return codes_.size() < 2 ? 0 : codes_[1]; }

// 1 means no alerts, 2 ordinary ones, 3 at least one of the four codes below. Codes 16 and 17
// share a text but differ here: 16 alone gives 2, 17 gives 3.
int32_t AlertList::GetSeverity() const {
  if (codes_.empty()) return 1;
  for (const int32_t code : codes_) {
    if (code == 8 || code == 12 || code == 13 || code == 17) return 3;
  }
  return 2;
}

DownloadState::DownloadState() : lastProgressTime(Quorvane::Time::GetMonotonicSeconds()) {}

bool DownloadState::IsStalled() { return IsStalled(Quorvane::Time::GetMonotonicSeconds()); }

// Also records progress, so it must be called regularly: a change in the byte count is noticed,
// and the clock restarted, only during a call. With the last progress at 1000 and the download
// incomplete, 1359 is not yet a stall and 1360 is.
bool DownloadState::IsStalled(uint32_t now) {
  if (downloaded != lastDownloaded) {
    lastDownloaded = downloaded;
    lastProgressTime = now;
    return false;
  }
  return now - lastProgressTime >= kStallSeconds && percentDone < 100.0f;
}

// A zero total leaves the previous percentage in place and avoids dividing by zero; the bytes left
// are stored either way. With 25 of 100 bytes left the result is 75.
void DownloadState::UpdatePercent(uint64_t bytesLeftNow, uint64_t total) {
  bytesLeftShown = bytesLeftNow;
  if (total == 0) return;
  percentDone = (1.0f - static_cast<float>(bytesLeftNow) / static_cast<float>(total)) * 100.0f;
}

void DownloadState::UpdateTimeLeftShown() {
  // The zero test must come first, as it guards the division. With 1536000 bytes left and 100
  // seconds to go the rate is 15360, just enough to give 1.
  timeLeftShown = (timeLeft == 0 || bytesLeft / timeLeft > kShownRate) ? 1 : 0;
}

void DownloadState::UpdatePeaks() {
  peakUploadRate = std::max(peakUploadRate, uploadRate);
  peakDownloadRate = std::max(peakDownloadRate, downloadRate);
  peakOutgoing = std::max(peakOutgoing, outgoing);
  peakIncoming = std::max(peakIncoming, incoming);
  peakIncomingPublic = std::max(peakIncomingPublic, incomingPublic);
  peakOutgoingPublic = std::max(peakOutgoingPublic, outgoingPublic);
  peakIncomingPrivate = std::max(peakIncomingPrivate, incomingPrivate);
  peakOutgoingPrivate = std::max(peakOutgoingPrivate, outgoingPrivate);
}

void DownloadState::ApplyAlerts(const AlertList& alerts) {
  alert1 = alerts.GetFirst();
  alert2 = alerts.GetSecond();
  alertSeverity = alerts.GetSeverity();
}

size_t CountEstablishedPeers(const Quorvane::STL::Vector<ConnectionInfo>& rows) {
  size_t count = 0;
  for (const ConnectionInfo& row : rows) {
    // Only a handshake names the peer; the HTTP row names its server by its address.
    count += row.closed == 0 && !row.peerId.empty() && row.address != kHttpRowAddress;
  }
  return count;
}

void HttpRateHistory::Record(uint64_t rate) {
  // The index moves before the write, so it names the newest sample; after 59 it wraps to 0 and
  // older samples are overwritten.
  index_ = (index_ + 1) % 60;
  samples_[index_] = rate;
}

// Each sample either takes the first slot holding a smaller value, and then counts as 0, or fits
// no slot and competes for the result. The samples 40, 30, 20, 10 in array order, with the rest 0,
// fill the slots with 40, 30 and 20 and return 10.
uint64_t HttpRateHistory::Figure() const {
  uint64_t top[3] = {};
  uint64_t result = 0;
  for (const uint64_t sample : samples_) {
    uint64_t counted = sample;
    for (uint64_t& slot : top) {
      if (sample > slot) {
        slot = sample;
        counted = 0;
        break;
      }
    }
    result = std::max(result, counted);
  }
  return result;
}

}  // namespace Downloader
