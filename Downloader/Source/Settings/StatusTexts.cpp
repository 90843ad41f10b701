/*
 * Turns the downloader's codes, byte counts, rates, times and addresses into texts for the user.
 * Most functions format their numbers first and then put them into a localized text found by key
 * in the string table. Codes outside the known range give an empty or "unknown" text instead of
 * reading past a table. The functions keep no state of their own, but their results follow the
 * current interface language.
 */
#include "Downloader/StatusTexts.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Downloader/StringTable.h"
#include "Downloader/TextUtil.h"
#include "Quorvane/Sys/String.h"

namespace Downloader {

using Text = Quorvane::STL::String;

namespace {

// Keys into the string table, not the texts themselves; help may be null.
struct AlertKeys {
  const char* text;
  const char* help;
};

// By alert code; code 0 has no help page.
constexpr AlertKeys kAlerts[] = {
    {"AlertNone", nullptr},
    {"AlertFirewall", "AlertFirewallURL"},
    {"AlertTrackerNotResponding", "AlertTrackerNotRespondingURL"},
    {"AlertNoDirectDownload", "AlertNoDirectDownloadURL"},
    {"AlertListeningPort", "AlertListeningPortURL"},
    {"AlertProblemsSaving", "AlertProblemsSavingURL"},
    {"AlertPeerToPeerDisabled", "AlertPeerToPeerDisabledURL"},
    {"AlertIncompatibleNetworkCardPeerToPeerDisabled", "AlertIncompatibleNetworkCardURL"},
    {"AlertIncompatibleNetworkCardPeerToPeerEnabled", "AlertIncompatibleNetworkCardURL"},
    {"AlertDataVerificationError", "AlertDataVerificationErrorURL"},
    {"AlertDataVerificationError", "AlertDataVerificationErrorURL"},
    {"AlertTrackerError", "AlertTrackerErrorURL"},
    {"DownloadNotAuthorized", "AlertDownloadNotAuthorizedURL"},
    {"DownloadExpired", "AlertDownloadExpiredURL"},
    {"AlertTrackerError", "AlertTrackerErrorURL"},
    {"AlertConnectionLost", "AlertConnectionLostURL"},
    {"InsufficientSpaceFree", "AlertInsufficientSpaceURL"},
    {"InsufficientSpaceFree", "AlertInsufficientSpaceURL"},
};
// Taken from the table itself, so a new row is covered by the range checks without further change.
constexpr uint32_t kAlertCount = sizeof kAlerts / sizeof kAlerts[0];

// Indexed by activity code; codes 0 and 1 share one text.
constexpr const char* kActivityKeys[] = {"Initializing", "Initializing", "CheckingExisting",
                                         "Downloading",  "DownloadComplete", "Failed"};

// "%.2f" cut to three digits: no decimals once three digits stand before the point, else the
// text ends after the third digit.
Text ThreeDigits(const char* text) {
  Text out;
  int digits = 0;
  bool pastPoint = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      // Stopping before the point is copied keeps a bare point off the end of the number.
      if (digits >= 3) break;
      pastPoint = true;
    } else if (*p >= '0' && *p <= '9') {
      ++digits;
    }
    out.push_back(*p);
    if (pastPoint && digits >= 3) break;
  }
  return out;
}

}  // namespace

Text GetActivityText(uint32_t activity, const char* label) {
  if (activity >= sizeof kActivityKeys / sizeof kActivityKeys[0]) return "<Unknown Activity Code>";
  Text text = FormatLocalized(kActivityKeys[activity], label != nullptr ? label : "");
  if (label != nullptr && *label != '\0') return text;
  // No name yet (before the save path is known): the empty quotes go, with the blank before them.
  static const char* const kEmptyQuotes[] = {"\"\"", "\xe2\x80\x9c\xe2\x80\x9d", "\xe2\x80\x9e\xe2\x80\x9c",
                                             "\xc2\xab\xc2\xbb", "\xc2\xab  \xc2\xbb", "\xc2\xab \xc2\xbb", "\xe3\x80\x8c\xe3\x80\x8d", "''"};
  std::string plain(text.c_str(), text.size());
  // The pairs are tried in this order and the first one found is removed, once; the text is
  // returned as it is if none occurs.
  for (const char* quotes : kEmptyQuotes) {
    size_t at = plain.find(quotes);
    if (at == std::string::npos) continue;
    size_t length = std::strlen(quotes);
    // Taking one blank along avoids a double blank in the middle of the text or a stray one at its
    // end. At the very start there is no blank before the quotes, so the one after them goes
    // instead.
    if (at > 0 && plain[at - 1] == ' ') {
      --at, ++length;
    } else if (at == 0 && length < plain.size() && plain[length] == ' ') {
      ++length;
    }
    plain.erase(at, length);
    return Text(plain.c_str());
  }
  return text;
}

// The system's own words for an error number that the engine kept, so that the user learns more
// than a number; empty for anything else.
static Text SystemErrorText(uint64_t subcode) {
  // The limit also keeps large values from being cut down to some unrelated error number by the
  // cast to int.
  if (subcode == 0 || subcode > 4095) return Text();
  return Text(std::strerror(static_cast<int>(subcode)));
}

// The meaning of subcode depends on code: a number of bytes for 2, an error number for 5 and 10,
// and unused for the others.
Text FormatSessionError(uint32_t code, uint64_t subcode) {
  switch (code) {
    case 0: return GetLocalizedString("NoError");
    case 1: return GetLocalizedString("InvalidResponseData");
    case 2: return FormatLocalizedInto(512, "InsufficientSpaceFree2", FormatByteCount(subcode, false).c_str());
    case 3: return GetLocalizedString("CouldNotConnectToTracker");
    case 4: return GetLocalizedString("CouldNotInitializeStorage");
    case 5:
      if (subcode == 6 || subcode == 128) return GetLocalizedString("InsufficientSpace");
      {
        // The text shows the low 32 bits as a signed number, so 0xFFFFFFFF appears as -1.
        // SystemErrorText gets the full value and adds nothing for that one.
        Text text = FormatLocalizedInto(512, "IOError2", static_cast<int32_t>(static_cast<uint32_t>(subcode)));
        if (const Text why = SystemErrorText(subcode); !why.empty()) text += " " + why + ".";
        return text;
      }
    case 6: return GetLocalizedString("AlreadyRunning");
    case 7: return GetLocalizedString("DownloadNotAuthorized");
    case 8: return GetLocalizedString("MustBeAdmin");
    case 10: {
      Text text = GetLocalizedString("CouldNotWriteStorage");
      if (const Text why = SystemErrorText(subcode); !why.empty()) text += " (" + why + ")";
      return text;
    }
    case 12: return GetLocalizedString("AlertNoDirectDownload");
    default:
      // Codes without a case, 9 and 11 among them, end up here and show their number.
      return GetLocalizedString("UnknownError") + IntToString(static_cast<int32_t>(code));
  }
}

Text GetAlertText(uint32_t alert) {
  if (alert >= kAlertCount) return Text();
  return GetLocalizedString(kAlerts[alert].text);
}

// Empty when the alert has no help page or the code is out of range, so callers need to test for
// that before opening it.
Text GetAlertHelpUrl(uint32_t alert) {
  if (alert >= kAlertCount || kAlerts[alert].help == nullptr) return Text();
  return GetLocalizedString(kAlerts[alert].help);
}

Text FormatByteCount(uint64_t count, bool dashesForZero) {
  if (dashesForZero && count == 0) return "--";
  static constexpr const char* kUnits[] = {"Bytes", "Kilobytes", "Megabytes", "Gigabytes"};
  double value = static_cast<double>(count);
  int unit = 0;
  // Stops at gigabytes, so larger counts just get longer numbers: 1536 gives 1.5 in kilobytes,
  // while 5 * 2^40 gives 5120 in gigabytes.
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  // The largest count, 2^64 - 1, prints as "17179869184.00", which fits with its final zero.
  char number[16];
  std::snprintf(number, sizeof number, "%.2f", value);
  // The cut looks for a point, so it has to come before the point is turned into the local sign.
  // 1536 bytes come out as "1.50", or "1,50" in German.
  const Text cut = LocalizeDecimalPoint(ThreeDigits(number).c_str(), sizeof number);
  return FormatLocalizedInto(64, kUnits[unit], cut.c_str());
}

Text FormatRate(uint32_t bytesPerSecond) {
  // Exactly 1048576 still counts as kilobytes and shows as 1024; one byte more switches to
  // megabytes.
  const bool kilo = bytesPerSecond <= 1048576;
  const Text number = DoubleToString(bytesPerSecond / (kilo ? 1024.0 : 1048576.0), 2);
  return LocalizeDecimalPoint(number.c_str(), number.size()) + (kilo ? " KB/" : " MB/") +
         GetLocalizedString("Second");
}

Text FormatTimeLeft(uint32_t seconds) {
  // Rounded to the nearest hour: 5400 seconds give 2 hours, 5399 give 1 and so fall through to 90
  // minutes. The sum is made in 64 bits because adding 1800 could wrap a value near the 32-bit
  // limit.
  const uint32_t hours = static_cast<uint32_t>((static_cast<uint64_t>(seconds) + 1800) / 3600);
  if (hours >= 2) return FormatLocalized("AboutXHours", static_cast<int32_t>(hours));
  // Rounded the same way: 90 seconds give 2 minutes, 89 give the "less than 2 minutes" text.
  const uint32_t minutes = static_cast<uint32_t>((static_cast<uint64_t>(seconds) + 30) / 60);
  if (minutes >= 2) return FormatLocalized("AboutXMinutes", static_cast<int32_t>(minutes));
  return GetLocalizedString("LessThan2Minutes");
}

Text FormatDownloadHashInfo(const char* infoHashText) {
  return FormatLocalized("DownloadHashInfo", infoHashText != nullptr ? infoHashText : "");
}

Text FormatPeerIdInfo(const Text& peerId) {
  // Passed with its size because a peer id is raw bytes and may hold zeros, which would end a C
  // string early.
  const Text printable = MakePrintable(std::string_view(peerId.data(), peerId.size()), false);
  return FormatLocalized("PeerIDInfo", printable.c_str());
}

Text FormatLocalAddressInfo(const char* address, int32_t port, bool plain) {
  // Starts out empty, so without an address neither form shows a lone ":port".
  char line[32] = "";
  if (address != nullptr && address[0] != '\0') Quorvane::String::Format(line, sizeof line, "%s:%d", address, port);
  return plain ? Text(line) : FormatLocalized("LocalAddressInfo", static_cast<const char*>(line));
}

Text FormatPublicAddressInfo(const char* address, bool mapped, const char* friendlyName, const char* modelName,
                               bool plain) {
  const char* a = address != nullptr ? address : "";
  const char* friendly = friendlyName != nullptr ? friendlyName : "";
  const char* model = modelName != nullptr ? modelName : "";
  char line[256];
  // Device names are added for a mapped address only, using whichever of the two are known. With
  // neither, a fixed note in the brackets still tells the user about the mapping.
  if (mapped && a[0] != '\0') {
    if (friendly[0] != '\0' && model[0] != '\0')
      Quorvane::String::Format(line, sizeof line, "%s (%s %s)", a, friendly, model);
    else if (friendly[0] != '\0')
      Quorvane::String::Format(line, sizeof line, "%s (%s)", a, friendly);
    else if (model[0] != '\0')
      Quorvane::String::Format(line, sizeof line, "%s (%s)", a, model);
    else
      Quorvane::String::Format(line, sizeof line, "%s (%s)", a, "UPnP Enabled");
  } else {
    Quorvane::String::Format(line, sizeof line, "%s", a);
  }
  return plain ? Text(line) : FormatLocalized("PublicAddressInfo", static_cast<const char*>(line));
}

Text FormatUploadedInfo(uint64_t count) { return FormatLocalized("UploadedInfo", FormatByteCount(count, false).c_str()); }

Text FormatDownloadedInfo(uint64_t count) {
  return FormatLocalized("DownloadedInfo", FormatByteCount(count, false).c_str());
}

// percent is shown as given and not checked against done and total.
Text FormatCompletedInfo(uint64_t done, uint64_t total, int32_t percent) {
  return FormatLocalized("CompletedInfo", FormatByteCount(done, false).c_str(), FormatByteCount(total, false).c_str(),
                         percent);
}

Text FormatUploadRateInfo(uint32_t rate) { return FormatLocalized("UploadRateInfo", FormatRate(rate).c_str()); }

Text FormatDownloadRateInfo(uint32_t rate) { return FormatLocalized("DownloadRateInfo", FormatRate(rate).c_str()); }

// A total of 0 means there is nothing to show yet. A secondsLeft of 0 leaves out the time, since
// FormatTimeLeft would otherwise report less than two minutes.
Text FormatDownloadProgress(uint64_t done, uint64_t total, uint32_t secondsLeft) {
  if (total == 0) return Text();
  Text text = FormatLocalized("DownloadedInfo2", FormatByteCount(done, false).c_str(),
                                FormatByteCount(total, false).c_str());
  if (secondsLeft != 0) text += " - " + FormatTimeLeft(secondsLeft);
  return text;
}

Text FormatDownloadSpeedInfo(int32_t speedMode) {
  static constexpr const char* kNames[] = {"DownloadSpeedNormal", "DownloadSpeedSlow", "DownloadSpeedFast"};
  // An unknown mode gives the line with an empty name.
  const Text name = speedMode >= 0 && speedMode <= 2 ? GetLocalizedString(kNames[speedMode]) : Text();
  return FormatLocalized("DownloadSpeed", name.c_str());
}

}  // namespace Downloader
