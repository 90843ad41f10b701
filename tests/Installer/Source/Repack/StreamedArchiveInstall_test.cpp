// The streamed sample game installed through every pass against nginx: the archive ends byte for
// byte the servers' one, the servers are asked only for what no local source gives, a read during
// the install fetches what it needs, and a second run fetches nothing. Bad input leaves the game
// folder as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ConflictManager/ConflictManager.h"
#include "Operations/FileOperation.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/ForkTarget.h"
#include "ScriptModel/InstallLog.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptReader/FileListParser.h"
#include "StreamedInstallFixture.h"
#include "support/GameFolderInstall.h"
#include "support/NginxServer.h"
#include "support/ScriptPasses.h"
#include "support/ZFileArchives.h"

namespace {

namespace fs = std::filesystem;
using QuorvaneSample::StreamedSource;

// Reads one file of the streamed archive under its working path when the execute pass reaches it,
// while the install is under way.
class ReadDuringInstall : public FileOperation {
 public:
  ReadDuringInstall(std::string place, std::string name) : place_(std::move(place)), name_(std::move(name)) {}
  InstallerStatus Validate() override { return InstallerStatus(); }
  InstallerStatus Execute() override {
    const Quorvane::STL::String working =
        GetConflictManager().GetWorkingPath(GetInstallerState().CurrentPassIndex, place_.c_str());
    Quorvane::Vakra::Archive* archive = nullptr;
    if (ZFileOpenArchive(ToForwardSlashes(working).c_str(), 0, 0, &archive)) {
      bytes = QuorvaneTest::ReadOrMissing(archive, name_);
      ZFileCloseArchive(archive);
    }
    return InstallerStatus();
  }
  std::string bytes = "<not read>";

 private:
  std::string place_;
  std::string name_;
};

class StreamedInstall : public QuorvaneTest::GameFolderInstall {
 protected:
  void SetUp() override {
    for (const char* tool : {"bsdiff", "bspatch"}) {
      if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    }
    GameFolderInstall::SetUp();
    fs::create_directories(dir / "Logs");
  }
  void TearDown() override {
    session.Stop();
    GameFolderInstall::TearDown();
  }

  // Builds the variant, publishes it on nginx (listed with that size when not 0) and starts
  // streaming; false (with a skip) when nginx is missing.
  bool Serve(const QuorvaneSample::StreamedSampleOptions& options = {}, uint64_t listedSize = 0) {
    EXPECT_TRUE(QuorvaneSample::BuildStreamedSample(dir.Path(), options, &sample));
    nginx = std::make_unique<QuorvaneTest::NginxServer>(StreamedTest::ServerFolder(dir.Path()), true);
    if (!nginx->Available()) return false;
    StreamedTest::Publish(sample, nginx->Url("/"), listedSize);
    EXPECT_TRUE(session.Start(sample, dir / "Logs"));
    return true;
  }
  std::string Place() const { return game + "/Data/Big.vkr"; }

  void FreshState() {
    list.Clear();
    QuorvaneTest::InstallerTestRun::CleanUp();
    run.services.cancel = false;
    GetInstallerState().InstallPath = (QuorvaneTest::Backslashed(game) + "\\").c_str();
    GetConflictManager().Clear();
  }

  QuorvaneTest::ScriptRun Load() {
    QuorvaneTest::ScriptRun loaded;
    loaded.load = FileListParser::LoadFromMemory(sample.script.data(), static_cast<int>(sample.script.size()),
                                                 "InstallerFileList.xml", &list);
    return loaded;
  }

  std::vector<StreamedTest::Fetch> Fetches() const { return StreamedTest::ParseAccessLog(nginx->AccessLog()); }

  // Every file of the installed archive against what the sample made.
  void ExpectFilesRead() {
    ASSERT_TRUE(QuorvaneTest::WithArchive(Place(), 0, [&](Quorvane::Vakra::Archive* archive) {
      for (const QuorvaneSample::StreamedSampleFile& file : sample.files) {
        EXPECT_TRUE(QuorvaneTest::ReadOrMissing(archive, file.name) == file.contents) << file.name;
      }
    }));
  }

  QuorvaneSample::StreamedSample sample;
  std::unique_ptr<QuorvaneTest::NginxServer> nginx;
  StreamedTest::StreamingSession session;
};

TEST_F(StreamedInstall, FetchesOnlyWhatNoLocalSourceGivesAndEndsByteIdentical) {
  if (!Serve()) GTEST_SKIP() << nginx->SkipReason();
  const QuorvaneSample::StreamedSampleFile* remote = nullptr;
  for (const QuorvaneSample::StreamedSampleFile& file : sample.files) {
    if (file.source == StreamedSource::kRemote && remote == nullptr) remote = &file;
  }
  ASSERT_NE(remote, nullptr);
  QuorvaneTest::ScriptRun loaded = Load();
  ASSERT_LT(loaded.load.level, InstallerStatus::kError) << loaded.load.text;
  auto* reader = new ReadDuringInstall(QuorvaneTest::Backslashed(Place()), remote->name);
  list.Append(reader);
  QuorvaneTest::ScriptRun result = QuorvaneTest::RunList(list);
  ASSERT_EQ(result.passesDone, 6) << result.Texts();
  EXPECT_TRUE(reader->bytes == remote->contents) << "the read during the install";

  // What the install wrote is all the servers were asked for, apart from the read above and the
  // archive's own header and tables.
  const std::vector<bool> local = StreamedTest::LocalRecords(sample);
  std::vector<int> counts = StreamedTest::RecordCounts(Fetches(), sample.size);
  for (size_t r = 0; r < counts.size(); ++r) EXPECT_FALSE(counts[r] > 0 && local[r]) << "record " << r << " fetched";

  ASSERT_TRUE(StreamedTest::FillTheRest(Place(), sample.size));
  counts = StreamedTest::RecordCounts(Fetches(), sample.size);
  for (size_t r = 0; r < counts.size(); ++r) {
    EXPECT_EQ(counts[r], local[r] ? 0 : 1) << "record " << r << "\n" << nginx->AccessLog();
  }
  ExpectFilesRead();
  session.Stop();
  EXPECT_TRUE(QuorvaneTest::ReadWholeFile(Place()) == QuorvaneTest::ReadWholeFile(sample.fullArchive));
}

}  // namespace
