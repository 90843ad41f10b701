// The downloader's command line read by popt and applied to the download parameters: every
// option into its field, the repeatable lists, the derived rules, and where reading stops.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Downloader/DownloaderOptions.h"
#include "Downloader/SpeedProfiles.h"
#include "Quorvane/Sys/File.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;
using namespace Downloader;

namespace {

// Builds fake command lines, has ParseCommandLine turn them into a map plus a stop record, then
// passes the map to ApplyOptions and checks the resulting DownloadParams. Repeatable options never
// enter the map: their values wait in lists shared by the whole process, read through
// GetResponseList and GetPassThroughList, and ApplyOptions takes them from there. Each parse
// refills those lists, so a map has to be applied before the next command line is parsed. The help
// case runs in a child process, because popt exits once it has printed the help.
struct Parsed {
  DownloaderOptionMap map;
  OptionParseStop stop;
};

// Builds argv as main would get it: a program name first and a null pointer last, with the null
// left out of the count. Parse({"--port", "99"}) therefore passes a count of 3 with a four-element
// array.
Parsed Parse(std::initializer_list<const char*> arguments) {
  std::vector<const char*> argv = {"downloader"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(nullptr);
  Parsed parsed;
  parsed.map = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), &parsed.stop);
  return parsed;
}

// Starts from default parameters, so a field differs from its default only through the given
// arguments or a rule they trigger. It drops the stop record; tests that care where reading ended
// call Parse instead.
DownloadParams Applied(std::initializer_list<const char*> arguments) {
  DownloadParams params;
  ApplyOptions(params, Parse(arguments).map);
  return params;
}

// The check is an EXPECT because the ASSERT macros return without a value, which a function
// returning a string can't do.
std::string WorkingFolder() {
  char folder[1024];
  EXPECT_TRUE(Quorvane::File::GetWorkingDirectory(folder, sizeof folder));
  return folder;
}

}  // namespace

TEST(DownloaderOptions, EveryOptionReachesItsField) {
  // One row per value option. The predicate receives the whole parameter set, so a row can also
  // check the side effects of its option, such as seed raising maxUploads to 100.
  struct Case {
    const char* name;
    const char* value;
    bool inMap;  // the repeatable ones go to their lists instead
    std::function<bool(const DownloadParams&)> applied;
  };
  const DownloadParams defaults;
  // A field doesn't always equal the text given: port 99 ends as 4732, and the outer quotes of
  // passThroughParams are gone. Rows whose predicate just returns true (minpeers, logfile, silent)
  // check the parsing alone. piecestorage turns autoThrottle off, while memcached turns
  // pieceStorage on and leaves autoThrottle on.
  const std::vector<Case> cases = {
      {"seed", "1", true, [](auto& p) { return p.seed && p.maxUploads == 100 && !p.autoThrottle; }},
      {"flood", "1", true, [](auto& p) { return p.flood && p.maxSimultaneous == 75 && !p.profileSwitching; }},
      {"port", "99", true, [](auto& p) { return p.listenPort == 4732; }},
      {"choosepath", "3", true, [](auto& p) { return p.choosePath == 3; }},
      {"responsefile", "a.torrent", true, [](auto& p) { return p.responseFile == "a.torrent"; }},
      {"responselist", "x.torrent", false,
       [](auto& p) { return p.torrentList.size() == 1 && p.torrentList[0] == "x.torrent" && p.responseFile == "x.torrent"; }},
      {"locale", "deDE", true, [](auto& p) { return p.locale == "deDE"; }},
      {"url", "http://u/", true, [](auto& p) { return p.url == "http://u/"; }},
      {"tracker", "http://t|http://u", true, [](auto& p) { return p.tracker == "http://t|http://u"; }},
      {"checkhashes", "0", true, [](auto& p) { return !p.checkHashes; }},
      {"minuploadrate", "12", true, [](auto& p) { return p.minUploadRate == 12u; }},
      {"maxuploadrate", "34", true, [](auto& p) { return p.maxUploadRate == 34; }},
      {"launchtarget", "Game.app", true, [](auto& p) { return p.launchTarget == "Game.app"; }},
      {"maxsimultaneous", "3", true, [](auto& p) { return p.maxSimultaneous == 3; }},
      {"maxuploads", "7", true, [](auto& p) { return p.maxUploads == 7; }},
      {"maxallowin", "9", true, [](auto& p) { return p.maxAllowIn == 9; }},
      {"allowincoming", "0", true, [](auto& p) { return !p.allowIncoming; }},
      {"trackerless", "1", true, [](auto& p) { return p.trackerless; }},
      {"spew", "1", true, [](auto& p) { return p.spew; }},
      {"passThroughParams", "\"-a b\"", false, [](auto& p) { return p.passThroughParams == "-a b"; }},
      {"updateinterval", "250", true, [](auto& p) { return p.updateInterval == 250; }},
      {"saveas", "rel/dir", true,
       [](auto& p) { return p.savePath == (WorkingFolder() + "/rel/dir").c_str() && p.choosePath == 0; }},
      {"minpeers", "5", true, [](auto&) { return true; }},
      {"noquorseeds", "1", true, [](auto& p) { return p.excludeHouseSeeds; }},
      {"onlyquorseeds", "1", true, [](auto& p) { return p.onlyHouseSeeds; }},
      {"noquorpeers", "1", true, [](auto& p) { return p.excludeHousePeers; }},
      {"onlyquorpeers", "1", true, [](auto& p) { return p.onlyHousePeers; }},
      {"noseeds", "1", true, [](auto& p) { return p.noSeeds && p.excludeHouseSeeds; }},
      {"piecestorage", "1", true, [](auto& p) { return p.pieceStorage && !p.autoThrottle && !p.profileSwitching; }},
      {"nohttp", "1", true, [](auto& p) { return p.noHttp; }},
      {"nop2p", "1", true, [](auto& p) { return p.noP2P; }},
      {"background", "1", true, [](auto& p) { return p.background; }},
      {"bgseed", "http://bg", true, [](auto& p) { return p.bgSeed == "http://bg"; }},
      {"autolaunch", "0", true, [](auto& p) { return p.autoLaunch == 0; }},
      {"maxpending", "11", true, [](auto& p) { return p.maxPending == 11; }},
      {"directfloor", "5000000", true, [](auto& p) { return p.directFloor == 5000000; }},
      {"cookiefile", "c.txt", true, [](auto& p) { return p.cookieFile == "c.txt"; }},
      {"cookieName", "n", true, [](auto& p) { return p.cookieName == "n"; }},
      {"cookieData", "d=1", true, [](auto& p) { return p.cookieData == "d=1"; }},
      {"directDownloadURL", "http://a|http://b", true, [](auto& p) { return p.directDownloadUrl == "http://a|http://b"; }},
      {"logfile", "x.log", true, [](auto&) { return true; }},
      {"log", "1", true, [](auto& p) { return p.log; }},
      {"logFolder", "L", true, [](auto& p) { return p.logFolder == "L"; }},
      {"silent", "1", true, [](auto&) { return true; }},
      {"hiddenProcessing", "1", true,
       [](auto& p) { return p.hiddenProcessing == 1u && p.passThroughParams == "--hiddenProcessing=1\n--hiddenPort=9112 "; }},
      {"hiddenPort", "5000", true, [](auto& p) { return p.hiddenPort == 5000; }},
      {"closewhendiskfull", "1", true, [](auto& p) { return p.closeWhenDiskFull; }},
      {"autothrottle", "0", true, [](auto& p) { return !p.autoThrottle; }},
      {"usemetafile", "0", true, [](auto& p) { return !p.useMetafile; }},
      {"throttleforeground", "1", true, [](auto& p) { return p.throttleForeground; }},
      {"scratch", "1", true, [](auto& p) { return p.scratch; }},
      {"rescanifbadpiece", "1", true, [](auto& p) { return p.rescanIfBadPiece; }},
      {"memcached", "1", true, [](auto& p) { return p.memcached && p.pieceStorage && p.autoThrottle; }},
      {"mcconfpath", "m.conf", true, [](auto& p) { return p.mcConfPath == "m.conf"; }},
      {"idleopt", "fast", true, [](auto& p) { return p.idleOpt == "fast"; }},
      {"maxallowwhenslow", "8", true, [](auto& p) { return p.maxAllowWhenSlow == 8; }},
      {"upnpby", "0", true, [](auto& p) { return p.upnpBy == 0; }},
      {"dontusetracker", "1", true, [](auto& p) { return p.dontUseTracker; }},
      {"dontusebonjour", "1", true, [](auto& p) { return p.dontUseBonjour; }},
      {"streaming", "1", true, [](auto& p) { return p.streaming; }},
      {"mtui", "1", true, [](auto& p) { return p.mtui; }},
      {"downloadlabel", "Patch 2", true, [](auto& p) { return p.downloadLabel == "Patch 2"; }},
      {"usenewthreshold", "0", true, [](auto& p) { return !p.newThreshold; }},
      {"uponly", "1", true, [](auto& p) { return p.upOnly; }},
      {"noskin", "1", true, [](auto& p) { return p.noSkin; }},
      {"downloadall", "1", true, [](auto& p) { return p.downloadAll; }},
  };
  // Ties the table to the parser's own option count, so a value option added there fails here
  // until it gets a row.
  ASSERT_EQ(cases.size(), static_cast<size_t>(kDownloaderValueOptionCount));
  std::set<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    names.insert(c.name);
    // Each option is tried in both spellings, such as --port=99 and --port 99.
    for (bool separate : {false, true}) {
      // Both strings are named locals because Parse receives bare pointers into them, which must
      // stay valid during the call.
      const std::string joined = std::string("--") + c.name + "=" + c.value;
      const std::string option = std::string("--") + c.name;
      const Parsed parsed = separate ? Parse({option.c_str(), c.value}) : Parse({joined.c_str()});
      EXPECT_FALSE(parsed.stop.stopped) << parsed.stop.argument;
      if (c.inMap) {
        // Fatal on purpose: the next lines dereference begin(), which is invalid on an empty map.
        ASSERT_EQ(parsed.map.size(), 1u);
        EXPECT_EQ(parsed.map.begin()->first, c.name);
        EXPECT_EQ(parsed.map.begin()->second, c.value);
      } else {
        EXPECT_TRUE(parsed.map.empty());
      }
      DownloadParams params;
      // Must follow directly on this row's parse, since the repeatable values are read from the
      // shared lists and not from the map.
      ApplyOptions(params, parsed.map);
      EXPECT_TRUE(c.applied(params));
    }
  }
  // A row entered twice could make up for a missing one and still satisfy the count above; the set
  // of distinct names catches that.
  EXPECT_EQ(names.size(), cases.size());
}

TEST(DownloaderOptions, RepeatedOptions) {
  // For an ordinary option the last value wins, whichever spelling is used: 7, then 9, leaves "9".
  const Parsed repeated = Parse({"--maxuploads=7", "--maxuploads", "9"});
  EXPECT_EQ(repeated.map.at("maxuploads"), "9");

  DownloadParams params = Applied({"--responselist=a.torrent", "--responselist", "b.torrent"});
  ASSERT_EQ(params.torrentList.size(), 2u);
  EXPECT_EQ(params.torrentList[0], "a.torrent");
  EXPECT_EQ(params.torrentList[1], "b.torrent");
  // The single responseFile field follows the last list entry, while torrentList keeps both in
  // order.
  EXPECT_EQ(params.responseFile, "b.torrent");

  params = Applied({"--passThroughParams=\"-x\"", "--passThroughParams=-y \"z\"", "--hiddenProcessing=1",
                    "--hiddenPort=5000"});
  // Pass-through values lose their quotes, even inner ones, and are joined by newlines: "-x" and
  // -y "z" become -x and -y z. The two hidden settings come after them, with a trailing space that
  // belongs to the expected text.
  EXPECT_EQ(params.passThroughParams, "-x\n-y z\n--hiddenProcessing=1\n--hiddenPort=5000 ");

  // Every parse starts its lists afresh.
  Parse({"--maxuploads=1"});
  // The parse above is run just for its effect on the lists, which still held two pass-through
  // values from the previous command line.
  EXPECT_TRUE(GetResponseList().empty());
  EXPECT_TRUE(GetPassThroughList().empty());
}

TEST(DownloaderOptions, DerivedRules) {
  DownloadParams params = Applied({"--hiddenProcessing=1", "--hiddenPort=5000"});
  EXPECT_EQ(params.passThroughParams, "--hiddenProcessing=1\n--hiddenPort=5000 ");

  // The value decides, not the presence of the option: seed=0 triggers none of the seed rules, so
  // the given 7 survives.
  params = Applied({"--seed=0", "--maxuploads=7"});
  EXPECT_FALSE(params.seed);
  EXPECT_EQ(params.maxUploads, 7);
  EXPECT_TRUE(params.autoThrottle);

  // With seed on, its own limits override an explicit one: maxuploads=7 still ends as 100. The
  // upload rate is the exception, 10000 being used only when no rate was given.
  params = Applied({"--seed=1", "--maxuploads=7"});
  EXPECT_EQ(params.maxUploads, 100);
  EXPECT_EQ(params.maxAllowIn, 1000);
  EXPECT_EQ(params.maxUploadRate, 10000);
  EXPECT_FALSE(params.autoThrottle);
  EXPECT_FALSE(params.profileSwitching);
  // A rate given with the seed run stands, "no cap" too, also once the profile applies.
  for (const auto& [option, rate] : {std::pair<const char*, int32_t>{"--maxuploadrate=0", 0}, {"--maxuploadrate=250", 250}}) {
    // A rate of 0 has to count as given; treating zero as unset would put the seed rate of 10000
    // back.
    params = Applied({"--seed=1", option});
    EXPECT_EQ(params.maxUploadRate, rate);
    ApplyNormalProfile(params, {}, nullptr);
    EXPECT_EQ(params.maxUploadRate, rate);
  }

  // Flood likewise overrides the explicit 3 with 75, but its maxAllowIn is 100 where seed uses
  // 1000.
  params = Applied({"--flood=1", "--maxsimultaneous=3"});
  EXPECT_EQ(params.maxSimultaneous, 75);
  EXPECT_EQ(params.maxAllowIn, 100);

  params = Applied({"--memcached=1"});
  EXPECT_TRUE(params.pieceStorage);
  EXPECT_TRUE(params.autoThrottle);
  EXPECT_TRUE(params.profileSwitching);

  // Text that isn't a number reads as zero instead of keeping the default, so "lots" gives 0
  // uploads and "yes" turns hash checking off.
  params = Applied({"--maxuploads=lots", "--checkhashes=yes", "--saveas="});
  EXPECT_EQ(params.maxUploads, 0);
  EXPECT_FALSE(params.checkHashes);
  EXPECT_EQ(params.choosePath, -1);  // an empty saveas is ignored

  // The log flag is cleared and the launcher port reset on every application.
  params = DownloadParams();
  // Both fields are first moved away from the values expected below, so an empty map must actively
  // reset them.
  params.log = true;
  params.hiddenPort = 1;
  ApplyOptions(params, DownloaderOptionMap());
  EXPECT_FALSE(params.log);
  EXPECT_EQ(params.hiddenPort, 9112);
}

// Guards against rules that build on their own earlier result: pass-through text must not grow,
// lists must not double, and pieceStorage already set by memcached must not switch autoThrottle
// off on the second run.
TEST(DownloaderOptions, ApplyingTwiceGivesTheSameParameters) {
  const std::vector<std::vector<const char*>> lines = {
      {"--hiddenProcessing=1", "--hiddenPort=5000"},
      {"--passThroughParams=-a", "--hiddenProcessing=1"},
      {"--memcached=1"},
      {"--seed=1", "--saveas=x", "--noseeds=1"},
      {"--responselist=a", "--responselist=b", "--flood=1"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line[0]);
    std::vector<const char*> argv = {"downloader"};
    argv.insert(argv.end(), line.begin(), line.end());
    // Parsed once per line, so both applications read the same map and the same shared lists.
    const DownloaderOptionMap map = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    DownloadParams once;
    ApplyOptions(once, map);
    // A copy of the finished result, not fresh defaults, so the second run meets fields the first
    // has already changed.
    DownloadParams twice = once;
    ApplyOptions(twice, map);
    EXPECT_EQ(twice.passThroughParams, once.passThroughParams);
    EXPECT_EQ(twice.autoThrottle, once.autoThrottle);
    EXPECT_EQ(twice.profileSwitching, once.profileSwitching);
    EXPECT_EQ(twice.pieceStorage, once.pieceStorage);
    EXPECT_EQ(twice.torrentList, once.torrentList);
    EXPECT_EQ(twice.savePath, once.savePath);
    EXPECT_EQ(twice.maxUploads, once.maxUploads);
  }
}

TEST(DownloaderOptions, ReadingStopsAtTheFirstArgumentNotAccepted) {
  // An unknown option before maxuploads: nothing after it counts, and the stop names it.
  Parsed parsed = Parse({"--locale=frFR", "--nosuchoption=1", "--maxuploads=7"});
  EXPECT_TRUE(parsed.stop.stopped);
  // The stop holds the argument as typed, including its =1 part.
  EXPECT_EQ(parsed.stop.argument, "--nosuchoption=1");
  EXPECT_FALSE(parsed.stop.reason.empty());
  EXPECT_EQ(parsed.map.count("maxuploads"), 0u);
  // Options read before the stop are kept, so a partly read command line still yields a usable
  // map.
  EXPECT_EQ(parsed.map.at("locale"), "frFR");
  DownloadParams params;
  ApplyOptions(params, parsed.map);
  // 20 is the default, left in place because the 7 never reached the map.
  EXPECT_EQ(params.maxUploads, 20);

  // A value option at the end without its value.
  parsed = Parse({"--maxuploads=7", "--maxallowin"});
  EXPECT_TRUE(parsed.stop.stopped);
  EXPECT_EQ(parsed.stop.argument, "--maxallowin");
  EXPECT_EQ(parsed.map.at("maxuploads"), "7");
  // The option lacking its value leaves no entry at all, not an empty one.
  EXPECT_EQ(parsed.map.count("maxallowin"), 0u);

  // Arguments that are not options are passed over; "version" takes no value.
  parsed = Parse({"leftover", "--version", "--maxuploads=7", "another"});
  EXPECT_FALSE(parsed.stop.stopped);
  EXPECT_EQ(parsed.map.at("maxuploads"), "7");
  // Neither the loose words nor "version" leave an entry, and the option standing between them is
  // still read.
  EXPECT_EQ(parsed.map.size(), 1u);
}

TEST(DownloaderOptions, HelpPrintsTheTableAndEnds) {
  TempDir dir;
  const std::string output = dir / "help.txt";
  // Without the fork, popt's exit would end the whole test run.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FILE* file = std::freopen(output.c_str(), "w", stdout);
    // _exit skips the exit handlers and stdio buffers inherited from the test process. The codes
    // 99 and 98 tell a failed redirect from a parse that returned, while popt's own exit gives 0.
    if (file == nullptr) _exit(99);
    Parse({"--help"});
    _exit(98);  // popt ends the process itself
  }
  int status = 0;
  // Waiting also guarantees that the child has finished writing the help text before it is read.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code is meaningful only after a normal exit, so a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string help = ReadWholeFile(output);
  EXPECT_NE(help.find("Help options:"), std::string::npos) << help;
  // STRING is popt's label for a text argument: even numeric options are read as text and
  // converted when applied.
  EXPECT_NE(help.find("--maxuploads=STRING"), std::string::npos);
  EXPECT_NE(help.find("--downloadall=STRING"), std::string::npos);
  EXPECT_NE(help.find("this is a downloader command"), std::string::npos);
  EXPECT_NE(help.find("Downloader v2.2.1.1302, Aug 18 2010"), std::string::npos);
}
