// The streamed sample game installed through every pass against nginx: the archive ends byte for
// byte the servers' one, the servers are asked only for what no local source gives, a read during
// the install fetches what it needs, and a second run fetches nothing. Bad input leaves the game
// folder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "Application/InstallLog.h"
#include "ConflictManager/ConflictManager.h"
#include "ForkTarget.h"
#include "Operations/FileOperation.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptReader/FileListParser.h"
#include "StreamedInstallFixture.h"
#include "support/GameFolderInstall.h"
#include "support/NginxServer.h"
#include "support/ScriptRuns.h"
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

  InstallRun Load() {
    InstallRun loaded;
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
  InstallRun loaded = Load();
  ASSERT_LT(loaded.load.level, InstallerStatus::kError) << loaded.load.text;
  auto* reader = new ReadDuringInstall(QuorvaneTest::Backslashed(Place()), remote->name);
  list.Append(reader);
  InstallRun result = QuorvaneTest::RunList(list);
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

TEST_F(StreamedInstall, ASecondRunFetchesNothingInThisProcessOrTheNext) {
  if (!Serve()) GTEST_SKIP() << nginx->SkipReason();
  InstallRun first = QuorvaneTest::RunScript(list, sample.script);
  ASSERT_EQ(first.passesDone, 6) << first.Texts();
  ASSERT_TRUE(StreamedTest::FillTheRest(Place(), sample.size));
  const size_t fetched = Fetches().size();

  FreshState();
  InstallRun second = QuorvaneTest::RunScript(list, sample.script);
  ASSERT_EQ(second.passesDone, 6) << second.Texts();
  EXPECT_EQ(Fetches().size(), fetched);
  EXPECT_NE(std::string(GetInstallLog().Entries().c_str()).find("Total compressed size of installed files = 0"), std::string::npos);

  // A new start of streaming finds the archive complete on disk.
  session.Stop();
  ASSERT_TRUE(session.Start(sample, dir / "Logs"));
  FreshState();
  InstallRun third = QuorvaneTest::RunScript(list, sample.script);
  ASSERT_EQ(third.passesDone, 6) << third.Texts();
  EXPECT_EQ(Fetches().size(), fetched);
  ExpectFilesRead();
  session.Stop();
  EXPECT_TRUE(QuorvaneTest::ReadWholeFile(Place()) == QuorvaneTest::ReadWholeFile(sample.fullArchive));
  EXPECT_FALSE(fs::exists(Place() + ".temp"));
}

TEST_F(StreamedInstall, AnOlderArchiveInPlaceIsASourceAndIsReplacedOnlyByTheCommit) {
  if (!Serve()) GTEST_SKIP() << nginx->SkipReason();
  // The disc's older archive also lies where the new one goes; without the disc's copy its files
  // still come from it.
  fs::create_directories(game + "/Data");
  fs::copy_file(sample.media + "/Old.vkr", Place());
  std::string script = sample.script;
  const std::string open = "<archive origin=\"installer\" path=\"Old.vkr\">\n";
  script.erase(script.find(open), open.size());
  script.erase(script.find("</archive>\n"), std::string("</archive>\n").size());
  InstallRun result = QuorvaneTest::RunScript(list, script);
  ASSERT_EQ(result.passesDone, 6) << result.Texts();
  const std::vector<bool> local = StreamedTest::LocalRecords(sample);
  ASSERT_TRUE(StreamedTest::FillTheRest(Place(), sample.size));
  const std::vector<int> counts = StreamedTest::RecordCounts(Fetches(), sample.size);
  for (size_t r = 0; r < counts.size(); ++r) EXPECT_EQ(counts[r], local[r] ? 0 : 1) << "record " << r;
  session.Stop();
  EXPECT_TRUE(QuorvaneTest::ReadWholeFile(Place()) == QuorvaneTest::ReadWholeFile(sample.fullArchive));
}

// A file range plans only the files whose enumeration index lies in it: the planned total is the
// stored size of exactly the local files there.
TEST_F(StreamedInstall, AFileRangePlansOnlyTheFilesInIt) {
  if (!Serve()) GTEST_SKIP() << nginx->SkipReason();
  std::vector<uint64_t> localStored;  // by enumeration index; 0 for what only the servers give
  ASSERT_TRUE(QuorvaneTest::WithArchive(sample.fullArchive, 0, [&](Quorvane::Vakra::Archive* archive) {
    ZFileEnumerator* names = nullptr;
    ASSERT_TRUE(ZFileOpenArchiveEnumerator(archive, "", 0x13, &names));
    char name[1024];
    while (ZFileEnumeratorNext(names, name, sizeof name) == Quorvane::Vakra::kEnumerationFile) {
      uint64_t stored = 0;
      for (const QuorvaneSample::StreamedSampleFile& file : sample.files) {
        if (file.name == name && file.source != StreamedSource::kRemote) stored = file.storedSize;
      }
      localStored.push_back(stored);
    }
    ZFileCloseEnumerator(names);
  }));
  ASSERT_GT(localStored.size(), 20u);
  struct Range {
    const char* text;
    size_t first, last;
  };
  for (const Range& range : {Range{"0-0", 0, 0}, Range{"3-9", 3, 9}, Range{"20-*", 20, localStored.size() - 1}}) {
    uint64_t expected = 0;
    for (size_t i = range.first; i <= range.last; ++i) expected += localStored[i];
    std::string script = sample.script;
    const std::string attribute = "conflict=\"replace\"";
    script.replace(script.find(attribute), attribute.size(), attribute + " filerange=\"" + range.text + "\"");
    InstallRun result = QuorvaneTest::RunScript(list, script);
    ASSERT_EQ(result.passesDone, 6) << range.text << "\n" << result.Texts();
    const std::string log = GetInstallLog().Entries().c_str();
    const std::string total = "Total compressed size of installed files = ";
    const size_t at = log.rfind(total);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(std::stoull(log.substr(at + total.size())), expected) << range.text;
    // Each range starts from nothing.
    session.Stop();
    fs::remove_all(game);
    FreshState();
    ASSERT_TRUE(session.Start(sample, dir / "Logs"));
  }
}

// Cancels the run when the reservation writes its first bytes.
struct CancelOnReservation {
  static QuorvaneTest::InstallerTestServices*& Services() {
    static QuorvaneTest::InstallerTestServices* services = nullptr;
    return services;
  }
  static bool WriteAt(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request) {
    const bool written = Quorvane::File::PassDown(self, request);
    QuorvaneTest::InstallerTestServices* services = Services();
    const char* name = request->file != nullptr ? request->file->name : nullptr;
    if (services != nullptr && name != nullptr && std::string(name).find("Big.vkr") != std::string::npos) {
      services->RequestCancel();
      Services() = nullptr;
    }
    return written;
  }
  static bool Pass(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request) {
    return Quorvane::File::PassDown(self, request);
  }
  static void Arm(QuorvaneTest::InstallerTestServices* services) {
    static const int identity = 0;
    static const Quorvane::File::FileStackLayer table = [] {
      Quorvane::File::FileStackLayer layer = Quorvane::File::UniformLayer(&identity, &Pass);
      layer.handlers[Quorvane::File::HandlerIndex(Quorvane::File::kOpWriteAt)] = &WriteAt;
      return layer;
    }();
    static const bool pushed = (Quorvane::File::PushLayer(&table), true);
    (void)pushed;
    Services() = services;
  }
};

enum class Bad { kListedLarger, kListedSmaller, kPatchForAnotherBase, kCancelInReservation };

struct BadCase {
  Bad bad;
  bool oldArchiveInPlace;
  int32_t level;
};

class StreamedBadInput : public StreamedInstall, public ::testing::WithParamInterface<BadCase> {};

TEST_P(StreamedBadInput, LeavesTheGameAsItWas) {
  const BadCase& bad = GetParam();
  QuorvaneSample::StreamedSampleOptions options;
  options.patchesForAnotherBase = bad.bad == Bad::kPatchForAnotherBase;
  uint64_t listed = 0;
  if (bad.bad == Bad::kListedLarger || bad.bad == Bad::kListedSmaller) {
    // The real size is only known once the archive is made: made once to learn it.
    QuorvaneTest::TempDir probe;
    QuorvaneSample::StreamedSample sized;
    ASSERT_TRUE(QuorvaneSample::BuildStreamedSample(probe.Path(), options, &sized));
    listed = bad.bad == Bad::kListedLarger ? sized.size + 50000 : sized.size - 20000;
  }
  if (!Serve(options, listed)) GTEST_SKIP() << nginx->SkipReason();
  std::string before;
  if (bad.oldArchiveInPlace) {
    fs::create_directories(game + "/Data");
    fs::copy_file(sample.media + "/Old.vkr", Place());
    before = QuorvaneTest::ReadWholeFile(Place());
  }
  if (bad.bad == Bad::kCancelInReservation) CancelOnReservation::Arm(&run.services);
  InstallRun result = QuorvaneTest::RunScript(list, sample.script);
  CancelOnReservation::Services() = nullptr;
  EXPECT_FALSE(result.committed) << result.Texts();
  if (bad.bad == Bad::kCancelInReservation) {
    // A cancel is no issue of the run: the pass stops with it, and the log tells.
    EXPECT_EQ(result.First(InstallerStatus::kWarning).level, InstallerStatus::kOk) << result.Texts();
    EXPECT_EQ(result.passesDone, 4);
    EXPECT_NE(std::string(GetInstallLog().Entries().c_str()).find("The installation was cancelled."), std::string::npos);
  } else {
    EXPECT_EQ(result.First(InstallerStatus::kError).level, bad.level) << result.Texts();
  }
  if (bad.bad != Bad::kPatchForAnotherBase && bad.bad != Bad::kCancelInReservation) {
    EXPECT_NE(result.Texts().find("(OpenRepackTarget::Execute)"), std::string::npos) << result.Texts();
  }
  // The game folder holds what it held: the old archive, or nothing at all.
  session.Stop();
  if (bad.oldArchiveInPlace) {
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(Place()) == before);
    std::string names;
    for (const fs::directory_entry& entry : fs::directory_iterator(game + "/Data")) {
      names += entry.path().filename().string() + " ";
    }
    EXPECT_EQ(names, "Big.vkr ");
  } else {
    EXPECT_FALSE(fs::exists(game + "/Data")) << "left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamedBadInput,
    ::testing::Values(BadCase{Bad::kListedLarger, false, InstallerStatus::kError},
                      BadCase{Bad::kListedSmaller, true, InstallerStatus::kError},
                      BadCase{Bad::kPatchForAnotherBase, false, InstallerStatus::kError},
                      BadCase{Bad::kPatchForAnotherBase, true, InstallerStatus::kError},
                      BadCase{Bad::kCancelInReservation, false, InstallerStatus::kCancel},
                      BadCase{Bad::kCancelInReservation, true, InstallerStatus::kCancel}));

TEST_F(StreamedInstall, WrongBytesFromTheServerAreNeverStored) {
  if (!Serve()) GTEST_SKIP() << nginx->SkipReason();
  const QuorvaneSample::StreamedSampleFile* remote = nullptr;
  for (const QuorvaneSample::StreamedSampleFile& file : sample.files) {
    if (file.source == StreamedSource::kRemote && file.storedSize > 3 * StreamedTest::kRecordSize) remote = &file;
  }
  ASSERT_NE(remote, nullptr);
  // One data byte of a record inside the remote file, changed in its part file.
  const int64_t record = static_cast<int64_t>(remote->storedOffset) / StreamedTest::kRecordSize + 1;
  const int64_t recordBytes = StreamedTest::kRecordSize + 32;
  const int64_t partBytes = (StreamedTest::kPartSize / StreamedTest::kRecordSize) * recordBytes;
  const int64_t at = record * recordBytes + 100;
  const std::string part = StreamedTest::ServerFolder(dir.Path()) + "/parts/Data/Big.vkr." + std::to_string(at / partBytes);
  std::string bytes = QuorvaneTest::ReadWholeFile(part);
  bytes[static_cast<size_t>(at % partBytes)] ^= 0x5A;
  QuorvaneTest::WriteWholeFile(part, bytes);

  InstallRun result = QuorvaneTest::RunScript(list, sample.script);
  ASSERT_EQ(result.passesDone, 6) << result.Texts();
  // The damaged record is asked for again and again and never stored: the fill cannot end.
  EXPECT_FALSE(StreamedTest::FillTheRest(Place(), sample.size, 15000));
  // The damaged record stays remote and its file cannot be read. A request that carried it is
  // dropped whole, so a neighbour fetched with it may be missing too, but no file reads wrong.
  EXPECT_NE(Quorvane::Streaming::QueryRange(Place().c_str(), static_cast<uint64_t>(record) * StreamedTest::kRecordSize,
                                            StreamedTest::kRecordSize),
            1);
  size_t right = 0;
  ASSERT_TRUE(QuorvaneTest::WithArchive(Place(), 0, [&](Quorvane::Vakra::Archive* archive) {
    for (const QuorvaneSample::StreamedSampleFile& file : sample.files) {
      const std::string read = QuorvaneTest::ReadOrMissing(archive, file.name);
      if (&file == remote) {
        EXPECT_EQ(read, "<missing>") << file.name;
      } else {
        EXPECT_TRUE(read == file.contents || read == "<missing>") << file.name;
      }
      right += read == file.contents ? 1 : 0;
    }
  }));
  EXPECT_GT(right, sample.files.size() / 2);
  session.Stop();
  // Every block the store holds is the servers' true one.
  const std::vector<bool> present = StreamedTest::StoredBlocks(Place(), sample.size);
  const std::string stored = QuorvaneTest::ReadWholeFile(Place());
  const std::string full = QuorvaneTest::ReadWholeFile(sample.fullArchive);
  EXPECT_FALSE(present[static_cast<size_t>(record)]);
  for (size_t b = 0; b < present.size(); ++b) {
    if (!present[b]) continue;
    const size_t block = static_cast<size_t>(StreamedTest::kRecordSize);
    const size_t length = std::min(block, full.size() - b * block);
    EXPECT_EQ(stored.compare(b * block, length, full, b * block, length), 0) << "block " << b;
  }
}

}  // namespace
