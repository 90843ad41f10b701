// The streamed install of a 1 GiB archive (QV_BENCH_STREAM_MIB sets another size) whose files are
// 70 % in an older archive on the disc, served as part files with MD5 records by nginx: the
// install script run through every pass, then the rest fetched until every byte is local (the
// manifest lets the background queue fetch without its pause between requests).
// - bytes fetched from nginx (its access log) against the bytes no local source has (the records
//   not wholly inside local files, with their MD5s): goal at most 1.05;
// - the time against curl fetching those same records (one process, one range per part file)
//   plus cp of the older archive: goal ours within 1.5 times.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Application/ApplicationServices.h"
#include "Application/InstallPasses.h"
#include "Application/InstallerEngine.h"
#include "Application/InstallLog.h"
#include "BenchReport.h"
#include "BenchTemp.h"
#include "ConflictManager/ConflictManager.h"
#include "Installer/Source/Repack/StreamedInstallFixture.h"
#include "Operations/FileOperationList.h"
#include "Quorvane/Sys/Using.h"
#include "Repack/JobPools.h"
#include "Sample/StreamedSample.h"
#include "ScriptModel/InstallerJobController.h"
#include "support/InstallerTestRun.h"
#include "support/NginxServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kFetchGoal = 1.05;
constexpr double kTimeGoal = 1.0 / 1.5;  // reference time / ours
constexpr int64_t kRecordWireBytes = StreamedTest::kRecordSize + 32;
constexpr int64_t kRecordsPerPart = StreamedTest::kPartSize / StreamedTest::kRecordSize;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The two files hold the same bytes, read a piece at a time.
bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  std::vector<char> x(1 << 20), y(1 << 20);
  while (left && right) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
  }
  return left.eof() && right.eof();
}

}  // namespace

int main() {
  const char* sized = std::getenv("QV_BENCH_STREAM_MIB");
  const int mebibytes = sized != nullptr && std::atoi(sized) > 0 ? std::atoi(sized) : 1024;
  QuorvaneBench::TempFolder temp("qv-bench-streamed");
  setenv("XDG_DATA_HOME", (temp / "UserData").c_str(), 1);
  fs::create_directories(temp / "UserData");
  fs::create_directories(temp / "Sample");
  fs::create_directories(temp / "Logs");
  const std::string game = temp / "Game";
  fs::create_directories(game);
  Quorvane::Using::GlobalUse use;

  std::printf("Making a streamed archive of %d MiB, 70 %% of its files on the disc ...\n", mebibytes);
  std::fflush(stdout);
  QuorvaneSample::StreamedSampleOptions options;
  options.files = mebibytes;
  options.smallest = 512 * 1024;
  options.largest = 1536 * 1024;
  options.largestPatched = 0;
  options.identicalTenths = 7;
  options.seed = 3;
  QuorvaneSample::StreamedSample sample;
  if (!QuorvaneSample::BuildStreamedSample(temp / "Sample", options, &sample)) {
    std::fprintf(stderr, "the streamed sample could not be made\n");
    return 1;
  }
  const std::vector<bool> local = StreamedTest::LocalRecords(sample);
  for (QuorvaneSample::StreamedSampleFile& file : sample.files) std::string().swap(file.contents);
  QuorvaneTest::NginxServer nginx(StreamedTest::ServerFolder(sample.folder), true);
  if (!nginx.Available()) {
    std::fprintf(stderr, "nginx: %s\n", nginx.SkipReason().c_str());
    return 1;
  }
  StreamedTest::Publish(sample, nginx.Url("/"));
  {
    // The background queue sleeps between requests unless the manifest says otherwise, to spare a
    // player's line; the servers here are the machine's own.
    std::ofstream manifest(StreamedTest::ManifestPath(sample), std::ios::app);
    manifest << "parameter=bgpreloadsleep\nvalue=0\n";
  }
  int64_t missingBytes = 0;
  for (size_t r = 0; r < local.size(); ++r) {
    if (local[r]) continue;
    const int64_t at = static_cast<int64_t>(r) * StreamedTest::kRecordSize;
    missingBytes += std::min<int64_t>(StreamedTest::kRecordSize, static_cast<int64_t>(sample.size) - at) + 32;
  }

  // Ours.
  QuorvaneTest::InstallerTestRun run;
  RegisterApplicationServices();
  RegisterInstallerServices(&run.services);
  run.services.SetBasePath(Backslashed(sample.media) + "\\");
  SetUpJobPools();
  GetInstallerState().InstallPath = (Backslashed(game) + "\\").c_str();
  GetConflictManager().Clear();
  StreamedTest::StreamingSession session;
  const auto start = Clock::now();
  bool ok = session.Start(sample, temp / "Logs");
  FileOperationList list;
  const InstallRun result = RunInstallScript(GetInstallerEngine(), list, sample.script.data(), sample.script.size());
  ok = ok && result.committed && result.passesDone == kPostflightPass;
  if (!ok) {
    std::fprintf(stderr, "the install failed after %d passes: %s\n%s\n", result.passesDone, result.Texts().c_str(),
                 GetInstallLog().Entries().c_str());
  }
  const double passes = Seconds(start);
  ok = ok && StreamedTest::FillTheRest(game + "/Data/Big.vkr", sample.size, 1800000);
  session.Stop();
  const double ours = Seconds(start);
  std::printf("the install's passes took %.2f s, the fill of what they left %.2f s\n", passes, ours - passes);
  list.Clear();
  ok = ok && SameFiles(game + "/Data/Big.vkr", sample.fullArchive);
  if (!ok) std::fprintf(stderr, "the installed archive is not the servers' one\n");
  int64_t fetched = 0;
  for (const StreamedTest::Fetch& fetch : StreamedTest::ParseAccessLog(nginx.AccessLog())) {
    fetched += static_cast<int64_t>(fetch.bytes);
  }

  // The reference: the same records with curl, one range per part file, and the disc's archive
  // copied.
  const std::string config = temp / "curl.config";
  fs::create_directories(temp / "Reference");
  {
    std::ofstream out(config);
    for (size_t r = 0; r < local.size();) {
      if (local[r]) {
        ++r;
        continue;
      }
      const int64_t part = static_cast<int64_t>(r) / kRecordsPerPart;
      const int64_t first = static_cast<int64_t>(r) % kRecordsPerPart;
      size_t end = r + 1;
      while (end < local.size() && !local[end] && static_cast<int64_t>(end) / kRecordsPerPart == part) ++end;
      const int64_t last = first + static_cast<int64_t>(end - r) - 1;
      if (out.tellp() > 0) out << "next\n";
      out << "url = \"" << nginx.Url("/parts/Data/Big.vkr." + std::to_string(part)) << "\"\n"
          << "range = \"" << first * kRecordWireBytes << "-" << (last + 1) * kRecordWireBytes - 1 << "\"\n"
          << "output = \"" << (temp / "Reference") << "/part" << part << "\"\n";
      r = end;
    }
  }
  const auto referenceStart = Clock::now();
  const std::string curl = "curl -s -S -K '" + config + "'";
  const std::string copy = "cp '" + sample.media + "/Old.vkr' '" + (temp / "Reference") + "/Old.vkr'";
  const bool referenceOk = std::system(curl.c_str()) == 0 && std::system(copy.c_str()) == 0;
  const double reference = Seconds(referenceStart);

  const std::string what = "streamed install of " + std::to_string(mebibytes) + " MiB, 70 % local";
  QuorvaneBench::Report(what + ": bytes fetched / bytes not local", {ok ? static_cast<double>(fetched) : NAN, "B", "ours"},
                        {static_cast<double>(missingBytes), "B", "records no local source has"},
                        QuorvaneBench::Way::kOursOverReference, QuorvaneBench::RatioAtMost(kFetchGoal));
  QuorvaneBench::Report(what + ": time", {ok ? ours : NAN, "s", "ours"},
                        {referenceOk ? reference : NAN, "s", "curl of the missing records + cp of the disc's archive"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::RatioAtLeast(kTimeGoal));
  return ok && referenceOk ? 0 : 1;
}
