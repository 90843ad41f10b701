// The processor time of a downloader with nothing to do: the application's manager with one
// session that holds its whole download already (no tracker answers, no peer comes), the
// network thread, and the automatic throttle ticking on the main run loop, as a background run
// waits. Measured with getrusage over 60 s (QV_BENCH_IDLE_SECONDS says otherwise) once the
// session is seeding, against the limit of 1 % of one processor.
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "BenchReport.h"
#include "Downloader/Conn.h"
#include "Downloader/DownloadParams.h"
#include "DownloaderApp/AutoThrottle.h"
#include "DownloaderApp/DownloadManagerMac.h"
#include "DownloaderApp/DownloaderHost.h"
#include "Platform/RunLoop/RunLoop.h"
#include "support/MetainfoWriter.h"
#include "support/TempDir.h"

namespace {

// The application as far as the sessions see it, without windows.
class QuietHost final : public DownloaderHost {
 public:
  bool PushSessionStateToDisplay(const Downloader::DownloadState& state, const Downloader::UPnPDeviceState&, int,
                                 uint32_t&) override {
    activity.store(state.activity);
    return true;
  }
  void LogSessionLine(const char*) override {}
  void StartRefreshTimer() override {}
  void StopRefreshTimer() override {}
  void StopAutoThrottle() override {}
  void UpdateStateNow() override {}
  void AdaptForComplete() override {}
  void SessionThreadEnded() override {}
  void ShowErrorSheet(int, int, uint64_t, const std::string&) override {}
  bool ChooseDownloadDirectory(char*, size_t) override { return false; }
  bool ChooseDownloadFile(char*, size_t) override { return false; }
  LauncherClient* Launcher() override { return nullptr; }
  bool BackgroundRun() override { return false; }
  int DownloadMode() override { return 0; }
  std::atomic<uint8_t>* HttpDownloadSwitch() override { return nullptr; }
  std::atomic<uint8_t>* PeerToPeerSwitch() override { return nullptr; }
  std::atomic<uint8_t>* PeerToPeerAllowed() override { return nullptr; }
  bool FastBackground() override { return false; }

  std::atomic<int32_t> activity{-1};
};

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* given = std::getenv("QV_BENCH_IDLE_SECONDS");
  const int seconds = given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 60;

  QuorvaneTest::TempDir folder;
  QuorvaneTest::MakerMetainfo metainfo;
  metainfo.name = "idle.bin";
  metainfo.announce = "http://127.0.0.1:9/announce";  // nobody listens
  metainfo.content = std::string(4 * 1024 * 1024, 'i');
  QuorvaneTest::WriteWholeFile(folder / "idle.torrent", QuorvaneTest::WriteMakerMetainfo(metainfo));
  QuorvaneTest::WriteWholeFile(folder / "idle.bin", metainfo.content);

  Platform::RunLoop& loop = Platform::RunLoop::Main();
  loop.BindToCurrentThread();
  QuietHost host;
  SetDownloaderHost(&host);
  Downloader::DownloadParams& params = Downloader::GetDownloadParams();
  params.savePath = folder.Path().c_str();
  params.upnpBy = 0;
  params.dontUseBonjour = true;
  params.listenPort = 0;
  CDownloadManagerMac& manager = GetDownloadManager();
  bool started = manager.AddSessions(Quorvane::STL::Vector<Quorvane::STL::String>(1, (folder / "idle.torrent").c_str())) == 1 &&
                 manager.PrepareSessions(params) && manager.StartSessions() == 1;

  CIdleStateMac& detector = GetIdleState();
  detector.Initialize();
  AutoThrottle throttle(detector, {[&](int mode) { manager.SetSpeedMode(mode); }, [] { return false; }}, loop);
  throttle.SetReady(true);
  started = started && throttle.Start(nullptr);
  // Seeding: the check is over and the session has settled.
  started = started && loop.RunUntil([&] { return host.activity.load() == Downloader::kActivityComplete; }, 60000);
  loop.RunUntil([] { return false; }, 2000);

  double percent = -1;
  if (started) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    loop.RunUntil([] { return false; }, static_cast<uint32_t>(seconds) * 1000u);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    percent = 100.0 * (ProcessCpuSeconds() - cpuStart) / wall;
  }
  throttle.Stop();
  manager.StopAllSessions();
  manager.WaitUntilEnded();
  SetDownloaderHost(nullptr);

  QuorvaneBench::Report("Processor time of an idle downloader (one seeding session, throttle on, " +
                            std::to_string(seconds) + " s)",
                        {percent, "% of a core", "ours"}, {1.0, "% of a core", "limit"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::OursAtMost(1.0),
                        QuorvaneBench::MachineLoad());
  Quorvane::Net::Conn::Shutdown();
  return 0;
}
