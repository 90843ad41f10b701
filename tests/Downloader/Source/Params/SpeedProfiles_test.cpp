// The three speed profiles over INI settings, and the switch between them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Downloader/DownloadParams.h"
#include "Downloader/SpeedProfiles.h"

using namespace Downloader;

namespace {

// Runs the three profile functions on settings text and compares the parameters they leave, then
// drives a SpeedModeSwitch through its calls. Ini builds the map that the profile and switch calls
// take, and LimitsOf gathers five fields of the parameters so that one comparison covers them. The
// switch tests follow a fixed order: Start puts a profile in force, Request only records a wish,
// and Select applies it and reports what changed. The last test makes Request and Select run on
// different threads.
IniSettingsMap Ini(const std::string& text) {
  IniSettingsMap map;
  IniSettings::Parse(text.data(), text.size(), map);
  return map;
}

// The tables fill this by position and all five fields have the same type, so reordering them
// would still compile but compare the wrong limits.
struct Limits {
  int32_t minUploads, maxUploads, maxRequests, maxAllowIn, requestBacklog;
  bool operator==(const Limits&) const = default;
};

Limits LimitsOf(const DownloadParams& p) { return {p.minUploads, p.maxUploads, p.maxRequests, p.maxAllowIn, p.requestBacklog}; }

// Lets a failed comparison print as, say, 4/20/200/55/5; without it the test library would fall
// back to dumping raw bytes.
std::ostream& operator<<(std::ostream& out, const Limits& l) {
  return out << l.minUploads << "/" << l.maxUploads << "/" << l.maxRequests << "/" << l.maxAllowIn << "/"
             << l.requestBacklog;
}

using Apply = SocketBufferSizes (*)(DownloadParams&, const IniSettingsMap&, int32_t*);

}  // namespace

TEST(SpeedProfiles, DefaultsAndSettings) {
  struct Case {
    const char* name;
    // Both called and compared: the checks on upload rate and simultaneous count run only where
    // this is the normal profile.
    Apply apply;
    std::string ini;
    bool seed, flood;
    // With 0 the threshold stays at its starting 500000; with 5000000 it is raised to that, unless
    // the settings name a threshold, as in the last case, which ends at 42.
    int32_t directFloor;
    Limits limits;
    // A seed run without buffer settings expects -1 for both sizes in place of the profile's 8192
    // and 32768.
    SocketBufferSizes sockets;
    int32_t threshold;  // the session's threshold afterwards (it starts at 500000)
  };
  // Rules stack from weakest to strongest: profile defaults, then the seed or flood rule, then the
  // settings. A normal seed run goes from 20 uploads and 55 incoming to 100 and 1000; with
  // maxAllowIn=30 in its section it keeps the 100 but ends at 30 incoming.
  const std::vector<Case> cases = {
      {"normal defaults", ApplyNormalProfile, "", false, false, 0, {4, 20, 200, 55, 5}, {8192, 32768}, 500000},
      {"background defaults", ApplyBackgroundProfile, "", false, false, 0, {2, 2, 8, 20, 2}, {3072, 3072}, 500000},
      {"fast defaults", ApplyFastProfile, "", false, false, 0, {4, 100, 200, 100, 10}, {8192, 32768}, 500000},
      {"one key of the section", ApplyNormalProfile, "[Downloader]\nmaxUploads=7\n", false, false, 0,
       {4, 7, 200, 55, 5}, {8192, 32768}, 500000},
      {"keys of other sections are not ours", ApplyNormalProfile, "[DownloaderFast]\nmaxUploads=7\n", false, false, 0,
       {4, 20, 200, 55, 5}, {8192, 32768}, 500000},
      {"every key", ApplyFastProfile,
       "[DownloaderFast]\nminUploads=1\nmaxUploads=2\nmaxRequests=3\nmaxAllowIn=4\nrequestBacklog=5\n"
       "SendBufSize=100\nRcvBufSize=200\ndirectDownloadThreshold=777\n",
       false, false, 0, {1, 2, 3, 4, 5}, {100, 200}, 777},
      {"one buffer size alone changes neither", ApplyBackgroundProfile, "[BackgroundDownloader]\nSendBufSize=9000\n",
       false, false, 0, {2, 2, 8, 20, 2}, {3072, 3072}, 500000},
      {"a value of -1 counts as absent", ApplyNormalProfile, "[Downloader]\nmaxUploads=-1\n", false, false, 0,
       {4, 20, 200, 55, 5}, {8192, 32768}, 500000},
      {"a value that is not a number is 0", ApplyNormalProfile, "[Downloader]\nmaxUploads=many\n", false, false, 0,
       {4, 0, 200, 55, 5}, {8192, 32768}, 500000},
      {"seed run", ApplyNormalProfile, "", true, false, 0, {4, 100, 200, 1000, 5}, {-1, -1}, 500000},
      {"flood run", ApplyNormalProfile, "", false, true, 0, {4, 100, 200, 100, 5}, {8192, 32768}, 500000},
      {"flood wins over seed", ApplyNormalProfile, "", true, true, 0, {4, 100, 200, 100, 5}, {-1, -1}, 500000},
      {"a seed run's buffer settings win", ApplyNormalProfile, "[Downloader]\nSendBufSize=100\nRcvBufSize=200\n", true,
       false, 0, {4, 100, 200, 1000, 5}, {100, 200}, 500000},
      {"settings win over the run rules", ApplyNormalProfile, "[Downloader]\nmaxAllowIn=30\n", true, false, 0,
       {4, 100, 200, 30, 5}, {-1, -1}, 500000},
      {"the background profile ignores the seed rule", ApplyBackgroundProfile, "", true, false, 0, {2, 2, 8, 20, 2},
       {3072, 3072}, 500000},
      {"direct floor", ApplyBackgroundProfile, "", false, false, 5000000, {2, 2, 8, 20, 2}, {3072, 3072}, 5000000},
      {"a threshold setting wins over the floor", ApplyFastProfile, "[DownloaderFast]\ndirectDownloadThreshold=42\n",
       false, false, 5000000, {4, 100, 200, 100, 10}, {8192, 32768}, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so limits left by one profile cannot make the next case pass.
    DownloadParams params;
    params.seed = c.seed;
    params.flood = c.flood;
    params.directFloor = c.directFloor;
    int32_t threshold = 500000;
    const SocketBufferSizes sockets = c.apply(params, Ini(c.ini), &threshold);
    EXPECT_EQ(LimitsOf(params), c.limits);
    EXPECT_EQ(sockets.send, c.sockets.send);
    EXPECT_EQ(sockets.receive, c.sockets.receive);
    EXPECT_EQ(threshold, c.threshold);
    // The case with both flags set enters this check and the next one: flood decides the incoming
    // limit, 100 and not 1000, yet the seed rule's upload rate still holds.
    if (c.seed && c.apply == ApplyNormalProfile) {
      EXPECT_EQ(params.maxUploadRate, 10000);
    }
    if (c.flood && c.apply == ApplyNormalProfile) {
      EXPECT_EQ(params.maxSimultaneous, 75);
    }
  }
}

TEST(SpeedProfiles, NewThresholdFollowsTheSettingOnlyWhenPresent) {
  DownloadParams params;
  int32_t threshold = 0;
  // Set by hand, so that the first check does not depend on the field's default.
  params.newThreshold = false;
  ApplyNormalProfile(params, Ini(""), &threshold);
  EXPECT_FALSE(params.newThreshold);
  ApplyNormalProfile(params, Ini("[Downloader]\nnewThreshold=1\n"), &threshold);
  EXPECT_TRUE(params.newThreshold);
  // The same parameters carry over from the step before, so the flag is true here and a written 0
  // has to clear it; a missing key would leave it true.
  ApplyFastProfile(params, Ini("[DownloaderFast]\nnewThreshold=0\n"), &threshold);
  EXPECT_FALSE(params.newThreshold);
}

TEST(SpeedModeSwitch, StartsInItsModeAndRefusesOthers) {
  for (int32_t mode : {0, 1, 2}) {
    DownloadParams params;
    SpeedModeSwitch modes;
    int32_t threshold = 500000;
    SocketBufferSizes sockets{};
    ASSERT_TRUE(modes.Start(mode, params, Ini(""), &threshold, &sockets));
    EXPECT_EQ(modes.Current(), mode);
    EXPECT_EQ(modes.Requested(), mode);
    // Indexed by mode: 0 is normal, 1 background, 2 fast. The three values differ, so this one
    // field tells which profile Start applied.
    const int32_t expectedAllowIn[] = {55, 20, 100};
    EXPECT_EQ(params.maxAllowIn, expectedAllowIn[mode]);
  }
  DownloadParams params;
  SpeedModeSwitch modes;
  int32_t threshold = 0;
  // The modes next to the valid range on either side, 3 and -1, are both refused.
  EXPECT_FALSE(modes.Start(3, params, Ini(""), &threshold, nullptr));
  EXPECT_FALSE(modes.Start(-1, params, Ini(""), &threshold, nullptr));
}

TEST(SpeedModeSwitch, SwitchesAtTheNextSelect) {
  // Accepted and switched are separate answers: asking for the current mode is accepted but
  // switches nothing. Of the requests out of range, 3 is refused, while -5 is accepted and ends in
  // normal mode.
  struct Step {
    int32_t request;
    bool accepted;
    bool switched;
    int32_t current;
    bool closeAbove;
    bool announceSoon;
    int32_t maxAllowIn;
  };
  // From normal: to fast closes nothing, back to normal closes above 55, into background closes
  // above 20, out of background asks for peers at once; a request for the current mode or an
  // impossible one changes nothing.
  const std::vector<Step> steps = {
      {2, true, true, 2, false, false, 100}, {0, true, true, 0, true, false, 55},  {1, true, true, 1, true, false, 20},
      {1, true, false, 1, false, false, 20}, {3, false, false, 1, false, false, 20}, {2, true, true, 2, false, true, 100},
      {-5, true, true, 0, true, false, 55},
  };
  DownloadParams params;
  SpeedModeSwitch modes;
  int32_t threshold = 500000;
  ASSERT_TRUE(modes.Start(0, params, Ini(""), &threshold, nullptr));
  // Holds the mode before each step, which must still be current between Request and Select.
  int32_t previous = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    EXPECT_EQ(modes.Request(s.request, params), s.accepted);
    EXPECT_EQ(modes.Current(), previous);  // nothing changes before Select
    const SpeedModeChange change = modes.Select(params, Ini(""), &threshold);
    EXPECT_EQ(change.switched, s.switched);
    EXPECT_EQ(modes.Current(), s.current);
    // The new mode is filled in even when nothing switched, and then equals the current one.
    EXPECT_EQ(change.newMode, s.current);
    EXPECT_EQ(change.closeAboveMaxAllowIn, s.closeAbove);
    EXPECT_EQ(change.announceSoon, s.announceSoon);
    EXPECT_EQ(params.maxAllowIn, s.maxAllowIn);
    previous = s.current;
  }
}

TEST(SpeedModeSwitch, SeedRunsKeepTheirStartingProfile) {
  DownloadParams params;
  params.seed = true;
  params.profileSwitching = false;  // as the options leave a seed run
  SpeedModeSwitch modes;
  int32_t threshold = 0;
  ASSERT_TRUE(modes.Start(0, params, Ini(""), &threshold, nullptr));
  // With switching off the request itself is refused, so the Select that follows finds nothing to
  // do.
  EXPECT_FALSE(modes.Request(1, params));
  EXPECT_FALSE(modes.Select(params, Ini(""), &threshold).switched);
  EXPECT_EQ(modes.Current(), 0);
  // 1000 is the seed rule's value from Start; the background profile would have left 20.
  EXPECT_EQ(params.maxAllowIn, 1000);
}

TEST(SpeedModeSwitch, RequestsFromTheMainThreadReachTheSessionThread) {
  DownloadParams params;
  SpeedModeSwitch modes;
  const IniSettingsMap ini = Ini("[Downloader]\nmaxUploads=7\n");
  int32_t threshold = 0;
  ASSERT_TRUE(modes.Start(0, params, ini, &threshold, nullptr));
  std::atomic<bool> stop{false};
  std::atomic<int> switches{0};
  // The session thread owns the parameters' profile fields; the main thread only requests.
  std::thread session([&] {
    while (!stop.load()) switches += modes.Select(params, ini, &threshold).switched;
  });
  // Select may miss requests that are overwritten before it looks, so the number of switches is
  // not predictable. The loop ends on mode 1, since 1999 % 3 is 1, and the request after it makes
  // 2 the last wish.
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(modes.Request(i % 3, params));
  EXPECT_TRUE(modes.Request(2, params));
  // The session thread itself takes the requests: the main thread only waits for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (switches.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Set only after the wait, or the session thread might end before its first Select; the deadline
  // turns a lost request into a failure instead of a hang.
  stop = true;
  session.join();
  EXPECT_GE(switches.load(), 1);
  // Takes a request the thread may have left behind when it stopped. Calling it here is allowed
  // because the join has ended the other user of the parameters.
  modes.Select(params, ini, &threshold);
  EXPECT_EQ(modes.Current(), 2);
  EXPECT_EQ(params.maxAllowIn, 100);
}
