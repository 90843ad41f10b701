// The installer's download-engine front end over real metainfo files in a private folder: the
// network layer that startup starts, a session made from "Installer.tor" and prepared but never
// run, its report identity, the option values, the switch to upload only, and what is refused
// (before startup or after shutdown, a folder, a damaged file).
#include "Application/DownloadFrontEnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Downloader/Conn.h"
#include "Downloader/DownloadParams.h"
#include "Downloader/EngineLog.h"
#include "Downloader/ReportParameter.h"
#include "InstallerDownload.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/EngineLogFolder.h"
#include "support/MetainfoWriter.h"
#include "support/RegistryRoot.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::TempDir;

std::string WriteInstallerTor(const TempDir& folder) {
  QuorvaneTest::MakerMetainfo metainfo;
  metainfo.name = "Installer Data";
  metainfo.content = std::string(40000, 'd');
  const std::string path = folder / "Installer.tor";
  QuorvaneTest::WriteWholeFile(path, QuorvaneTest::WriteMakerMetainfo(metainfo));
  return path;
}

Downloader::DownloadParams& Params() { return Downloader::GetDownloadParams(); }

class DownloadFrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override { Params() = Downloader::DownloadParams(); }
  void TearDown() override { DownloaderShutdown(); }
  TempDir folder;
  QuorvaneTest::CoreLogsInFolder logs{folder.Path()};  // the front end's "Logs/" would lead beside the build
};

TEST_F(DownloadFrontEndTest, SessionsAreMadeOnlyBetweenStartupAndShutdown) {
  const std::string tor = WriteInstallerTor(folder);
  EXPECT_EQ(DownloaderCreateSession(tor.c_str(), folder.Path().c_str()), nullptr);

  // The logging settings come from the registry, whatever the network layer does.
  QuorvaneTest::RegistryDataRoot();
  ASSERT_TRUE(ZRegSaveNumber("Quorvane Downloader", "Logging", 1, 3));
  ASSERT_TRUE(DownloaderStartup());
  EXPECT_TRUE(Quorvane::Net::Conn::IsRunning());
  EXPECT_TRUE(Downloader::LogSettings::IsEnabled());
  EXPECT_EQ(Downloader::LogSettings::GetFlags(), 3u);
  EXPECT_STREQ(Downloader::LogSettings::GetFolder().c_str(), "Logs/");

  QuorvaneTest::WriteWholeFile(folder / "damaged.tor", "d8:announce");
  struct Refused {
    const char* what;
    std::string path;
  };
  const Refused refused[] = {
      {"a folder", folder.Path()},
      {"a missing file", folder / "none.tor"},
      {"a file that is no metainfo", folder / "damaged.tor"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(DownloaderCreateSession(r.path.c_str(), folder.Path().c_str()), nullptr) << r.what;
  }
  EXPECT_EQ(DownloaderCreateSession(nullptr, nullptr), nullptr);

  DownloaderSessionHandle* handle = DownloaderCreateSession(tor.c_str(), folder.Path().c_str());
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(handle->session, nullptr);
  EXPECT_EQ(handle->params, &Params());
  EXPECT_STREQ(handle->session->Response().name.c_str(), "Installer Data");
  // Prepared and never run: no thread, no engine, a snapshot still at the start.
  EXPECT_EQ(Params().savePath.c_str(), folder.Path());
  EXPECT_EQ(Params().choosePath, 0);
  EXPECT_FALSE(handle->session->IsRunning());
  EXPECT_EQ(handle->session->Engine(), nullptr);
  Downloader::DownloadState status;
  handle->session->GetStatus(&status);
  EXPECT_EQ(status.activity, 0);
  EXPECT_EQ(DownloaderDestroySession(handle), 1);
  EXPECT_EQ(DownloaderDestroySession(nullptr), 1);

  DownloaderShutdown();
  EXPECT_FALSE(Quorvane::Net::Conn::IsRunning());
  EXPECT_EQ(DownloaderCreateSession(tor.c_str(), folder.Path().c_str()), nullptr);
  // A later startup starts it again.
  ASSERT_TRUE(DownloaderStartup());
  handle = DownloaderCreateSession(tor.c_str(), nullptr);
  ASSERT_NE(handle, nullptr);
  DownloaderDestroySession(handle);
}

TEST_F(DownloadFrontEndTest, WithoutADestinationTheSaveFolderStaysAndIsNotAskedFor) {
  const std::string tor = WriteInstallerTor(folder);
  const std::string saved = Params().savePath.c_str();
  ASSERT_FALSE(saved.empty());
  ASSERT_TRUE(DownloaderStartup());
  DownloaderSessionHandle* handle = DownloaderCreateSession(tor.c_str(), nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Params().savePath.c_str(), saved);
  EXPECT_EQ(Params().choosePath, 0);
  DownloaderDestroySession(handle);
}

TEST_F(DownloadFrontEndTest, ReportParametersStayWithTheSession) {
  const std::string tor = WriteInstallerTor(folder);
  ASSERT_TRUE(DownloaderStartup());
  DownloaderSessionHandle* handle = DownloaderCreateSession(tor.c_str(), folder.Path().c_str());
  ASSERT_NE(handle, nullptr);
  DownloaderSetReportParameters(handle, "", "", "");
  EXPECT_TRUE(handle->session->ReportSet());
  EXPECT_STREQ(handle->session->ReportTag().c_str(), "QITLM");
  EXPECT_STREQ(handle->session->ReportVersion().c_str(), "-1");
  EXPECT_STREQ(handle->session->ReportLocale().c_str(), "Unknown");
  DownloaderSetReportParameters(handle, "QSIM", "27", "enUS");
  EXPECT_STREQ(handle->session->ReportTag().c_str(), "QSIM");
  // The preparation ran before they were set: the usage report never got them.
  EXPECT_STREQ(handle->session->Report().programTag.c_str(), "");
  // A later preparation passes them on.
  ASSERT_TRUE(handle->session->LoadAndPrepare(tor.c_str(), Params()));
  EXPECT_STREQ(handle->session->Report().programTag.c_str(), "QSIM");
  EXPECT_STREQ(handle->session->Report().build.c_str(), "27");
  EXPECT_STREQ(handle->session->Report().locale.c_str(), "enUS");
  DownloaderSetReportParameters(nullptr, "x", "y", "z");  // nothing to set
  DownloaderDestroySession(handle);
}

TEST_F(DownloadFrontEndTest, OptionsSetTheSharedParametersAndTheSwitch) {
  const std::string tor = WriteInstallerTor(folder);
  ASSERT_TRUE(DownloaderStartup());
  DownloaderSessionHandle* handle = DownloaderCreateSession(tor.c_str(), folder.Path().c_str());
  ASSERT_NE(handle, nullptr);
  std::atomic<uint8_t>& p2p = handle->session->PeerToPeerSwitch();
  const Downloader::DownloadParams& p = Params();

  struct Case {
    const char* what;
    uint32_t type;
    const char* value;
    std::function<bool()> holds;
  };
  const std::vector<Case> cases = {
      {"streaming on", 0, "1", [&] { return p.streaming; }},
      {"streaming off", 0, "", [&] { return !p.streaming; }},
      {"use the metafile off", 4, "\0", [&] { return !p.useMetafile; }},
      {"use the metafile on", 4, "x", [&] { return p.useMetafile; }},
      {"auto throttle off", 3, "", [&] { return !p.autoThrottle; }},
      {"HTTP off", 2, "", [&] { return p.noHttp; }},
      {"HTTP on", 2, "1", [&] { return !p.noHttp; }},
      {"peer-to-peer off keeps upload only as it was", 1, "", [&] { return p2p.load() == 0 && !p.upOnly; }},
      {"peer-to-peer on clears upload only", 1, "1", [&] { return p2p.load() == 1 && !p.upOnly; }},
      {"type 6 changes nothing", 6, "1", [&] { return p2p.load() == 1 && !p.upOnly && !p.noHttp; }},
      {"a large type changes nothing", 1000, "1", [&] { return p.useMetafile && !p.streaming; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DownloaderSetOption(handle, c.type, c.value), 1);
    EXPECT_TRUE(c.holds());
  }
  EXPECT_EQ(DownloaderSetOption(handle, 5, (folder / "Installer.tor").c_str()), 1);
  EXPECT_EQ(DownloaderSetOption(nullptr, 0, "1"), 0);

  // Upload only: the switch stays on, no HTTP, upload only.
  DownloaderSwitchToUploadOnly(handle, 1);
  EXPECT_EQ(p2p.load(), 1);
  EXPECT_TRUE(p.noHttp);
  EXPECT_TRUE(p.upOnly);
  // Switched off entirely, and from then on the switch changes nothing.
  Params().noHttp = false;
  DownloaderSwitchToUploadOnly(handle, 0);
  EXPECT_EQ(p2p.load(), 0);
  EXPECT_TRUE(p.noHttp);
  Params().noHttp = false;
  Params().upOnly = false;
  DownloaderSwitchToUploadOnly(handle, 1);
  EXPECT_EQ(p2p.load(), 0);
  EXPECT_FALSE(p.noHttp);
  EXPECT_FALSE(p.upOnly);
  DownloaderSwitchToUploadOnly(nullptr, 1);

  // A session that has begun work refuses options.
  Downloader::DownloadState working;
  working.activity = Downloader::kActivityRunning;
  handle->session->OnProgress(working);
  Params().streaming = false;
  EXPECT_EQ(DownloaderSetOption(handle, 0, "1"), 0);
  EXPECT_FALSE(p.streaming);
  DownloaderDestroySession(handle);
}

}  // namespace
