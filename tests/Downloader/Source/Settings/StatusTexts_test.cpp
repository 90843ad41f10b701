// The localized texts of engine values, in English and German from the shipped tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Downloader/StatusTexts.h"
#include "Downloader/StringTable.h"

using namespace Downloader;

namespace {

// Sets the process-wide language for one test and puts English back afterwards.
class Language {
 public:
  explicit Language(const char* name) { SetUiLanguage(name); }
  // The reset is to English, not to the language set before, so an inner guard that ended would
  // leave an outer German one reading English. Tests therefore give each guard its own scope or
  // let a later one take over for good.
  ~Language() { SetUiLanguage(nullptr); }
};

}  // namespace

// Sizes keep about three digits and the unit changes at 1024, which is why 1000 and 1023 print
// four digits as bytes. Digits are cut, not rounded: 12345678 / 1048576 is 11.77 and shows as
// 11.7.
TEST(StatusTexts, ByteCounts) {
  Language english("English");
  struct Case {
    uint64_t count;
    bool dashes;
    const char* text;
  };
  // The largest count is expected as 2^64 / 2^30 = 17179869184, one more than integer division of
  // UINT64_MAX gives. GB is the last unit, so 1024 GB stays as it is.
  const Case cases[] = {
      {0, true, "--"},
      {0, false, "0.00 bytes"},
      {5, false, "5.00 bytes"},
      {1000, false, "1000 bytes"},
      {1023, false, "1023 bytes"},
      {1024, false, "1.00 KB"},
      {1536, false, "1.50 KB"},
      {12345678, false, "11.7 MB"},
      {123ull << 30, false, "123 GB"},
      {1024ull << 30, false, "1024 GB"},
      {UINT64_MAX, false, "17179869184 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatByteCount(c.count, c.dashes), c.text) << c.count;
  Language german("deDE");
  EXPECT_EQ(FormatByteCount(1536, false), "1,50 KB");
  EXPECT_EQ(FormatByteCount(12345678, false), "11,7 MB");
}

TEST(StatusTexts, RatesAndTimeLeft) {
  {
    Language english("enUS");
    // A rate moves to MB/s only above 1048576, while a byte count of exactly 1024 already moves to
    // KB. Rates start at KB/s, even for zero.
    EXPECT_EQ(FormatRate(1048576), "1024.00 KB/s");
    EXPECT_EQ(FormatRate(1048577), "1.00 MB/s");
    EXPECT_EQ(FormatRate(0), "0.00 KB/s");
    // Times round to the nearest unit: 90 s is the first to reach 2 minutes, and 5399 s is 90
    // minutes while 5400 s is 1.5 hours, rounded up to 2. For UINT32_MAX, adding half an hour in
    // 32 bits would wrap to 1799 and show 0 hours.
    const std::pair<uint32_t, const char*> times[] = {
        {0, "Less than 2 minutes"},  {89, "Less than 2 minutes"}, {90, "About 2 minutes"},
        {5399, "About 90 minutes"},  {5400, "About 2 hours"},      {UINT32_MAX, "About 1193046 hours"},
    };
    for (const auto& [seconds, text] : times) EXPECT_EQ(FormatTimeLeft(seconds), text) << seconds;
  }
  Language german("German");
  EXPECT_EQ(FormatRate(1536), "1,50 KB/Sek.");
  EXPECT_EQ(FormatTimeLeft(5400), "Ca. 2 Stunden");
}

// Before the name is known no empty quotes show, in each language's quotes.
TEST(StatusTexts, AnActivityWithoutANameShowsNoEmptyQuotes) {
  const struct {
    const char* language;
    uint32_t activity;
    // The quotes go together with the blank next to them. The French bytes are the UTF-8 form of
    // one accented letter; the escape \xa9 ends at the p, which is no hex digit.
    const char* expected;
  } cases[] = {{"enUS", 0, "Initializing..."}, {"enUS", 3, "Downloading..."},
               {"German", 0, "wird vorbereitet..."}, {"French", 0, "Pr\xc3\xa9paration de..."}};
  for (const auto& c : cases) {
    Language language(c.language);
    EXPECT_EQ(GetActivityText(c.activity, ""), c.expected) << c.language;
    EXPECT_EQ(GetActivityText(c.activity, nullptr), c.expected) << c.language;
  }
}

TEST(StatusTexts, ActivitiesSessionErrorsAndAlerts) {
  Language english("enUS");
  // Activities 0 and 1 share one text, and a number past the known ones gives a fixed text without
  // the name.
  EXPECT_EQ(GetActivityText(1, "Patch"), GetActivityText(0, "Patch"));
  EXPECT_EQ(GetActivityText(0, "Patch"), "Initializing \"Patch\"...");
  EXPECT_EQ(GetActivityText(4, "Patch"), "Finished downloading \"Patch\".");
  EXPECT_EQ(GetActivityText(6, "x"), "<Unknown Activity Code>");
  EXPECT_EQ(GetActivityText(0, "100%s %n"), "Initializing \"100%s %n\"...");  // labels are arguments, not formats

  struct Error {
    uint32_t code;
    uint64_t subcode;
    const char* text;
  };
  // For code 5 the subcode is a system error number: 6 and 128 give the disk space text, others
  // show the number and the system's message. It is printed as a signed 32-bit value, so
  // 0x1FFFFFFFF becomes -1, with no message behind it. Code 10 adds the message in parentheses
  // only when the subcode is not zero, and codes without a text of their own show their number.
  const Error errors[] = {
      {0, 0, "No error!?!?"},
      {1, 0, "Invalid torrent file."},
      {5, 6, "There is not enough disk space to complete the download. Please make additional space available on "
             "your hard disk and try again."},
      {5, 128, "There is not enough disk space to complete the download. Please make additional space available "
               "on your hard disk and try again."},
      {5, 13, "An I/O error has occurred. (13) Permission denied."},
      {5, 24, "An I/O error has occurred. (24) Too many open files."},
      {5, 0x1FFFFFFFFull, "An I/O error has occurred. (-1)"},
      {9, 77, "An unknown error has occurred:9"},
      {11, 0, "An unknown error has occurred:11"},
      {12, 9, "No direct download server is responding."},
      {10, 0, "Could not write storage. You may not have permission to write to the destination path. Please check "
              "if another application is running."},
      {10, 28, "Could not write storage. You may not have permission to write to the destination path. Please check "
               "if another application is running. (No space left on device)"},
  };
  for (const Error& e : errors) EXPECT_EQ(FormatSessionError(e.code, e.subcode), e.text) << e.code;
  // Here the subcode is a count of bytes, formatted like any other size.
  EXPECT_NE(FormatSessionError(2, 1536).find("an additional 1.50 KB available"), std::string::npos);

  EXPECT_EQ(GetAlertText(0), "No problems detected.");
  EXPECT_EQ(GetAlertText(15), "Lost Internet Connection!");
  EXPECT_EQ(GetAlertText(10), GetAlertText(9));
  EXPECT_EQ(GetAlertText(18), "");
  EXPECT_EQ(GetAlertHelpUrl(0), "");
  EXPECT_EQ(GetAlertHelpUrl(18), "");
  EXPECT_EQ(GetAlertHelpUrl(1), "https://support.quorvane.com/en-us/downloader/firewall");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // Alerts 1 to 17 have an address; 0 and 18 have none.
  for (uint32_t alert = 1; alert <= 17; ++alert) EXPECT_EQ(GetAlertHelpUrl(alert).rfind("https://", 0), 0u) << alert;
}

TEST(StatusTexts, ConnectionInformationLines) {
  Language english("enUS");
  // Without a total there is no line at all. A time left of 0 drops the time part instead of
  // showing "Less than 2 minutes".
  EXPECT_EQ(FormatDownloadProgress(900, 0, 90), "");
  EXPECT_EQ(FormatDownloadProgress(500, 1000, 90), "500 bytes of 1000 bytes - About 2 minutes");
  EXPECT_EQ(FormatDownloadProgress(500, 1000, 0), "500 bytes of 1000 bytes");
  // The last argument leaves out the label. The device name appears only with UPnP on, the general
  // remark stands in when both name parts are empty, and an empty address drops the parentheses
  // altogether.
  EXPECT_EQ(FormatPublicAddressInfo("1.2.3.4", true, "", "", false), "Public Address: 1.2.3.4 (UPnP Enabled)");
  EXPECT_EQ(FormatPublicAddressInfo("1.2.3.4", true, "Box", "X1", true), "1.2.3.4 (Box X1)");
  EXPECT_EQ(FormatPublicAddressInfo("1.2.3.4", true, "", "X1", true), "1.2.3.4 (X1)");
  EXPECT_EQ(FormatPublicAddressInfo("1.2.3.4", false, "Box", "X1", false), "Public Address: 1.2.3.4");
  EXPECT_EQ(FormatPublicAddressInfo("", true, "Box", "", false), "Public Address: ");
  EXPECT_EQ(FormatLocalAddressInfo("10.0.0.2", 6881, true), "10.0.0.2:6881");
  EXPECT_EQ(FormatLocalAddressInfo("", 6881, false), "Local Address: ");
  // The line is cut at 31 characters.
  EXPECT_EQ(FormatLocalAddressInfo(std::string(40, 'a').c_str(), 1, true), std::string(31, 'a').c_str());
  // The length is given because the id holds a zero byte. Unprintable bytes show as two hex
  // digits: \0 becomes 00 and \x02 becomes 02.
  EXPECT_EQ(FormatPeerIdInfo(Quorvane::STL::String("QVN\0\x02xyz", 8)), "Peer ID: QVN0002xyz");
  EXPECT_EQ(FormatCompletedInfo(512, 1024, 50), "Completed: 512 bytes of 1.00 KB (50%)");
  EXPECT_EQ(FormatUploadedInfo(0), "Uploaded: 0.00 bytes");
  EXPECT_EQ(FormatDownloadRateInfo(2048), "Download Rate: 2.00 KB/s");
  EXPECT_EQ(FormatDownloadSpeedInfo(1), "Download Speed: Slow");
  // A speed outside the known values leaves the label alone.
  EXPECT_EQ(FormatDownloadSpeedInfo(7), "Download Speed: ");
  EXPECT_EQ(FormatDownloadHashInfo("ABCD"), "Download Hash: ABCD");
  // A long argument is cut at 1023 bytes.
  EXPECT_EQ(FormatDownloadHashInfo(std::string(5000, 'h').c_str()).size(), 1023u);
}
