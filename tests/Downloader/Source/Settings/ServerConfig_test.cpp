// Where the server configuration and the background metainfo come from: the local path, the
// URLs on named and region servers (probed with HEAD against the HTTP test server), and the
// installed game's locale read from its files in the working folder.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Downloader/ServerConfig.h"
#include "Downloader/StringTable.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Net.h"
#include "support/HttpTestServer.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;
using namespace Downloader;

namespace {

constexpr uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}

// A table whose regions hold only the groups the test gives (no names are resolved).
RegionServerSettings NoNetwork(uint16_t port) {
  RegionServerSettings settings;
  settings.port = port;
  return settings;
}

// Runs each case in a working folder, data folder and log folder of its own.
class ServerConfigTest : public ::testing::Test {
 protected:
  // The working folder belongs to the whole process, so the old one is remembered here for
  // TearDown. The game's files are looked up relative to it, which is why each test needs an empty
  // one.
  void SetUp() override {
    char folder[1024];
    ASSERT_TRUE(Quorvane::File::GetWorkingDirectory(folder, sizeof folder));
    previousFolder_ = folder;
    ASSERT_TRUE(Quorvane::File::SetWorkingDirectory(work_.Path().c_str()));
    // The option takes the folder as a pointer in an integer. logFolder_ is a member, so that
    // pointer stays valid until TearDown sets the option back to 0.
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>(logFolder_.c_str()));
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time work_ goes away. The interface language is reset because it too would carry over into the
  // next test.
  void TearDown() override {
    Quorvane::File::SetWorkingDirectory(previousFolder_.c_str());
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, 0);
    SetUiLanguage(nullptr);
  }

  // Creates the folders on the way to the file one slash at a time, starting behind the working
  // folder's own path. "Data/frFR/locale-frFR.VKR" makes Data, then Data/frFR, then the file. A
  // folder that already exists just makes mkdir fail, which is ignored.
  void Make(const std::string& relative, const std::string& contents) {
    const std::string path = work_ / relative;
    for (size_t slash = path.find('/', work_.Path().size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0777);
    WriteWholeFile(path, contents);
  }
  std::string MainLog() const { return ReadWholeFile(logs_ / "Logs/Downloader.log"); }

  // The order of these members matters: dataSetting_ and logFolder_ are built from data_ and
  // logs_, so the folders have to be declared first. Destruction runs the other way, and the
  // environment is restored before its folder goes.
  TempDir work_, data_, logs_;
  QuorvaneTest::ScopedEnvironment dataSetting_{"XDG_DATA_HOME", data_ / "share"};
  const std::string logFolder_ = logs_.Path() + "/";
  std::string previousFolder_;
};

}  // namespace

TEST_F(ServerConfigTest, TheLocalCopyLivesInThePerUserDataFolder) {
  Quorvane::STL::String path;
  ASSERT_TRUE(GetConfigPath(&path));
  EXPECT_EQ(path, (data_.Path() + "/share/Quorvane/QuorvaneDownloader.ini").c_str());
  // The test itself creates neither share nor Quorvane, so finding the folder here shows that
  // GetConfigPath makes the missing levels.
  struct stat status;
  ASSERT_EQ(stat((data_.Path() + "/share/Quorvane").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0002, 0u);  // never writable by others
}

// With a server named, the table plays no part and nothing has to answer: names under .test do not
// resolve, yet every URL is built.
TEST_F(ServerConfigTest, UrlsOnANamedServer) {
  RegionServerTable table(NoNetwork(80));
  struct Case {
    const char* name;
    const char* version;
    int kind;
    bool expansion;
    const char* url;
  };
  // Version 2.6.1.7140 gets an extra tag before BKGND, EX when the expansion archive is installed
  // and BA when it is not. Version 3.0.2.8000 gets none.
  const Case cases[] = {
      {"configuration", "", kServerUrlConfiguration, false, "http://cfg.test/update/Downloader.ini"},
      {"background", "3.0.2.8000", kServerUrlBackgroundTorrent, false,
       "http://cfg.test/background/Kor-3.0.2.8000-PPC-OSX-deDE-BKGND.torrent"},
      {"the old version without the expansion", "2.6.1.7140", kServerUrlBackgroundTorrent, false,
       "http://cfg.test/background/Kor-2.6.1.7140-PPC-OSX-deDE-BA-BKGND.torrent"},
      {"the old version with the expansion", "2.6.1.7140", kServerUrlBackgroundTorrent, true,
       "http://cfg.test/background/Kor-2.6.1.7140-PPC-OSX-deDE-EX-BKGND.torrent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The archive stays in the working folder for the rest of the loop, so the case that needs it
    // has to come after those that expect it to be absent.
    if (c.expansion) Make("Data/expansion.VKR", "archive");
    Quorvane::STL::String url;
    EXPECT_TRUE(BuildServerUrl(table, &url, "Kor", c.version, "PPC-OSX", "deDE", "http://cfg.test", c.kind));
    EXPECT_EQ(url, c.url);
  }
  // 2 is neither of the known kinds. The call fails before it writes to the URL, which the preset
  // text makes visible.
  Quorvane::STL::String url = "unchanged";
  EXPECT_FALSE(BuildServerUrl(table, &url, "Kor", "1", "PPC-OSX", "deDE", "http://cfg.test", 2));
  EXPECT_EQ(url, "unchanged");
  const std::string log = MainLog();
  EXPECT_NE(log.find("Checking for server side config http://cfg.test/update/Downloader.ini\n"), std::string::npos);
  EXPECT_NE(log.find("Checking for background download http://cfg.test/background/Kor-3.0.2.8000"), std::string::npos);
}

TEST_F(ServerConfigTest, RegionServersAndTheirProbe) {
  HttpTestServer server;  // 127.0.0.1 only: 127.0.0.2 and .3 refuse the connection
  server.ServeBody("/background/Kor-1.0.0.1-PPC-OSX-enUS-BKGND.torrent", "d4:infoe");
  RegionServerTable table(NoNetwork(server.Port()));
  const std::string port = std::to_string(server.Port());

  // The configuration is never probed: the first region address drawn is taken.
  table.AddRange("NA", "1", 127, 0, 0, 2, 2);
  Quorvane::STL::String url;
  ASSERT_TRUE(BuildServerUrl(table, &url, "", "", "", "enUS", "", kServerUrlConfiguration));
  // The range holds two addresses, .2 and .3, and the order in which they are drawn is not fixed,
  // so either is accepted.
  EXPECT_TRUE(url == ("http://127.0.0.2:" + port + "/update/Downloader.ini").c_str() ||
              url == ("http://127.0.0.3:" + port + "/update/Downloader.ini").c_str())
      << url;

  // Every region server fails its probe: false, and the URL names the last one tried.
  ASSERT_FALSE(BuildServerUrl(table, &url, "Kor", "1.0.0.1", "PPC-OSX", "enUS", "", kServerUrlBackgroundTorrent));
  // Here the URL is overwritten although the call returns false, unlike the failures below that
  // never get as far as an address.
  EXPECT_NE(std::string(url.c_str()).find("/background/Kor-1.0.0.1-PPC-OSX-enUS-BKGND.torrent"), std::string::npos);
  // No request so far: the probes went to addresses where nothing listens, and the configuration
  // URL was built without one.
  EXPECT_EQ(server.RequestCount(), 0u);

  // One that answers (even with a 404) is taken; the probe is a HEAD request.
  table.AddRange("NA", "2", 127, 0, 0, 1, 1);
  // Group 2 joins group 1 instead of replacing it, so the draw now covers .1, .2 and .3. The two
  // that refuse are passed over if they come up first, which leaves .1 as the only possible
  // result.
  ASSERT_TRUE(BuildServerUrl(table, &url, "Kor", "1.0.0.1", "PPC-OSX", "enUS", "", kServerUrlBackgroundTorrent));
  EXPECT_EQ(url, ("http://127.0.0.1:" + port + "/background/Kor-1.0.0.1-PPC-OSX-enUS-BKGND.torrent").c_str());
  ASSERT_GE(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests().back().method, "HEAD");
  ASSERT_TRUE(BuildServerUrl(table, &url, "Kor", "9.9.9.9", "PPC-OSX", "enUS", "", kServerUrlBackgroundTorrent));
  EXPECT_EQ(url, ("http://127.0.0.1:" + port + "/background/Kor-9.9.9.9-PPC-OSX-enUS-BKGND.torrent").c_str());

  // No region for the country, or a locale too short for one: no URL.
  url = "unchanged";
  // jaJP names the country JP, which belongs to no region, and "en" has no country letters at all.
  // Both fail before the URL is written.
  EXPECT_FALSE(BuildServerUrl(table, &url, "", "", "", "jaJP", "", kServerUrlConfiguration));
  EXPECT_FALSE(BuildServerUrl(table, &url, "", "", "", "en", "", kServerUrlConfiguration));
  EXPECT_EQ(url, "unchanged");
}

TEST_F(ServerConfigTest, TheConfigurationUrlFollowsTheInterfaceLanguage) {
  RegionServerTable table(NoNetwork(80));
  // One address per region makes the draw predictable, so the address in the URL shows which
  // region was chosen.
  table.AddRange("EU", "1", 192, 0, 2, 40, 1);
  table.AddRange("NA", "1", 192, 0, 2, 8, 1);
  Quorvane::STL::String url;
  // The country is found with or without the underscore: en_GB gives GB and the EU address, enUS
  // gives US and the NA address.
  SetUiLanguage("en_GB");
  ASSERT_TRUE(GetConfigUrl(&url, "", table));
  EXPECT_EQ(url, "http://192.0.2.40/update/Downloader.ini");
  SetUiLanguage("enUS");
  ASSERT_TRUE(GetConfigUrl(&url, "", table));
  EXPECT_EQ(url, "http://192.0.2.8/update/Downloader.ini");
  // A named server wins over the region, whatever the language is.
  ASSERT_TRUE(GetConfigUrl(&url, "http://named", table));
  EXPECT_EQ(url, "http://named/update/Downloader.ini");
}

// The sources are tried in order: the interface archive, then the configuration file, then the
// built-in locales, then enUS. The configuration's locale counts only if a manifest or that
// locale's own archive is present.
TEST_F(ServerConfigTest, TheGamesLocale) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* locale;
  };
  const std::string config = "SET MUSIC = \"1\"\r\nSET LANGUAGE = \"frFR\"\r\n";
  // Data/interface.VKR is a folder in these cases, with kor.ini as a plain file inside. Language
  // and Country are joined, so de and DE give deDE. With frFR configured but only the esMX and
  // zhTW archives present, esMX comes first in the built-in order. A value cut short, such as
  // "frF", or one that is not four letters gives enUS. The 300000 bytes of noise show that the
  // search reads far into the file and does not stop at bytes that are not text.
  const std::vector<Case> cases = {
      {"nothing at all", {}, "enUS"},
      {"the interface archive", {{"Data/interface.VKR/kor.ini", "[x]\nLanguage=de\nCountry=DE\n"}}, "deDE"},
      {"the archive wins over the configuration file",
       {{"Data/interface.VKR/kor.ini", "Language=ko\r\nCountry=KR"}, {"CFG/Config.cfg", config}}, "koKR"},
      {"letters only from the archive",
       {{"Data/interface.VKR/kor.ini", "Language=./\nCountry=..\n"}, {"Kor.mfil", ""}}, "enUS"},
      {"a marker at the end of the text", {{"Data/interface.VKR/kor.ini", "Language=d"}, {"Kor.mfil", ""}}, "enUS"},
      {"the configuration file with a manifest", {{"CFG/Config.cfg", config}, {"Kor.mfil", ""}}, "frFR"},
      {"the configuration file with its locale archive",
       {{"CFG/Config.cfg", config}, {"Data/frFR/locale-frFR.VKR", "a"}}, "frFR"},
      {"the configuration's locale has no archive: the first built-in one that has",
       {{"CFG/Config.cfg", config}, {"Data/esMX/locale-esMX.VKR", "a"}, {"Data/zhTW/locale-zhTW.VKR", "a"}},
       "esMX"},
      {"no archive of any locale", {{"CFG/Config.cfg", config}}, "enUS"},
      {"a marker too close to the end", {{"CFG/Config.cfg", "LANGUAGE = \"frF"}, {"Kor.mfil", ""}}, "enUS"},
      {"not letters", {{"CFG/Config.cfg", "LANGUAGE = \"../x\""}, {"Kor.mfil", ""}}, "enUS"},
      {"binary noise", {{"CFG/Config.cfg", std::string(300000, '\xff') + "LANGUAGE = \"itIT\""}, {"Kor.mfil", ""}},
       "itIT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the contents are removed; the folder itself is the process's working folder and has to
    // stay.
    RunCommand("rm -rf '" + work_.Path() + "'/*");
    for (const auto& [path, contents] : c.files) Make(path, contents);
    EXPECT_EQ(DetectGameLocale(), c.locale);
  }
}

TEST_F(ServerConfigTest, TheBackgroundUrlNamesTheInstalledGame) {
  RegionServerTable table(NoNetwork(80));
  // The preset text shows that a failed call leaves the URL alone.
  Quorvane::STL::String url = "unchanged";
  // Without the game's bundle there is no version and no URL.
  EXPECT_FALSE(GetBackgroundTorrentUrl(&url, "http://bg", table));
  EXPECT_EQ(url, "unchanged");

  Make("Korrath Realms.app/Contents/Info.plist",
       "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>QuorvaneFileVersion</key>"
       "<string>3.0.2.8000</string></dict></plist>\n");
  Make("Data/interface.VKR/kor.ini", "Language=en\nCountry=TW\n");  // enTW asks for the zhTW file
  Quorvane::STL::String version;
  // Here the bundle's path is passed in, while GetBackgroundTorrentUrl below is given none and
  // finds the bundle in the working folder.
  ASSERT_TRUE(GetGameVersionText(&version, (work_ / "Korrath Realms.app").c_str()));
  EXPECT_EQ(version, "3.0.2.8000");
  ASSERT_TRUE(GetBackgroundTorrentUrl(&url, "http://bg", table));
  // The version comes from the bundle's Info.plist and the locale from kor.ini, so both files have
  // to be in place before the call.
  EXPECT_EQ(url, "http://bg/background/Kor-3.0.2.8000-PPC-OSX-zhTW-BKGND.torrent");
}
