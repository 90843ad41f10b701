// The installer program run as a process on the streamed sample game: a disc whose script installs
// "Data\Big.vkr" with type "streamvkr", and beside it a streaming manifest that lists the archive
// on an nginx serving part files made here. The store that the run leaves holds every block that
// local sources give, each equal to the servers' archive, and the servers were asked for nothing a
// local source gives. Killed at any moment and run again, the run ends right and fetches no block
// the killed run had stored. A manifest whose name is absolute is refused, saying why.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "Installer/Source/Application/InstallerProcess.h"
#include "StreamedInstallFixture.h"
#include "support/NginxServer.h"

namespace {

namespace fs = std::filesystem;

class StreamedInstallProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string skip;
    StreamedTest::BuildAndServe(dir.Path(), &sample, &nginx, &skip);
    if (HasFatalFailure()) return;
    if (!skip.empty()) GTEST_SKIP() << skip;
    home.root = dir / "Home";
    game = dir / "Game";
  }

  std::vector<std::string> Arguments() const {
    return {"--tomes=" + sample.media, "--destination=" + game, "--errors=" + (dir / "messages.log")};
  }
  std::string Place() const { return game + "/Data/Big.vkr"; }
  std::vector<StreamedTest::Fetch> Fetches() const { return StreamedTest::ParseAccessLog(nginx->AccessLog()); }

  // Every block the store holds is the servers' one, and every block a local source gives is held.
  void ExpectStoreRight() {
    const std::string source = QuorvaneTest::ReadWholeFile(sample.fullArchive);
    const std::string store = QuorvaneTest::ReadWholeFile(Place());
    const std::vector<bool> present = StreamedTest::StoredBlocks(Place(), sample.size);
    const std::vector<bool> local = StreamedTest::LocalRecords(sample);
    ASSERT_GE(store.size(), source.size());
    for (size_t r = 0; r < present.size(); ++r) {
      const size_t at = r * StreamedTest::kRecordSize;
      const size_t length = std::min<size_t>(StreamedTest::kRecordSize, source.size() - at);
      EXPECT_TRUE(present[r] || !local[r]) << "local block " << r << " missing";
      EXPECT_TRUE(!present[r] || store.compare(at, length, source, at, length) == 0) << "block " << r << " wrong";
    }
  }

  // Every block that some partial store of the run records, under whatever name the run gave it
  // (the place, a working path in the game folder or a folder the run made, a name beside them).
  std::vector<bool> BlocksStored() const {
    std::vector<bool> stored(StreamedTest::StoredBlocks(Place(), sample.size).size(), false);
    std::error_code error;
    for (const fs::directory_entry& top : fs::directory_iterator(dir.Path(), error)) {
      if (top.path().filename().string().rfind("Game", 0) != 0) continue;
      std::vector<fs::path> files;
      if (top.is_regular_file()) files.push_back(top.path());
      if (top.is_directory()) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top.path(), error)) {
          if (entry.is_regular_file()) files.push_back(entry.path());
        }
      }
      for (const fs::path& file : files) {
        const std::vector<bool> present = StreamedTest::StoredBlocks(file.string(), sample.size);
        for (size_t b = 0; b < present.size(); ++b) stored[b] = stored[b] || present[b];
      }
    }
    return stored;
  }

  QuorvaneTest::TempDir dir;
  QuorvaneSample::StreamedSample sample;
  std::unique_ptr<QuorvaneTest::NginxServer> nginx;
  InstallerProcess::Home home;
  std::string game;
};

TEST_F(StreamedInstallProgram, FillsWhatLocalSourcesGiveAndFetchesNothingOfIt) {
  const InstallerProcess::Result run = InstallerProcess::RunInstaller(home, Arguments(), "install");
  ASSERT_EQ(run.status, 0) << run.Texts() << QuorvaneTest::ReadWholeFile(dir / "messages.log");
  ExpectStoreRight();
  const std::vector<bool> local = StreamedTest::LocalRecords(sample);
  const std::vector<int> counts = StreamedTest::RecordCounts(Fetches(), sample.size);
  for (size_t r = 0; r < counts.size(); ++r) {
    EXPECT_FALSE(counts[r] > 0 && local[r]) << "local block " << r << " fetched\n" << nginx->AccessLog();
  }
  // The archive's tables were read from the servers: the install ran against them.
  EXPECT_FALSE(Fetches().empty());
}

// A manifest's names are relative to its folder: one naming the archive's place absolutely is
// refused at start-up, saying so, and nothing is installed.
TEST_F(StreamedInstallProgram, AManifestWithAnAbsoluteNameIsRefusedSayingWhy) {
  QuorvaneTest::WriteWholeFile(StreamedTest::ManifestPath(sample),
                               QuorvaneTest::ItemManifest(Place(), sample.size, "parts/", StreamedTest::Layout(),
                                                          {{"origin", nginx->Url("/"), 2, 1}}));
  const InstallerProcess::Result run = InstallerProcess::RunInstaller(home, Arguments(), "absolute");
  EXPECT_EQ(run.status, 2) << run.Texts();
  const std::string messages = QuorvaneTest::ReadWholeFile(dir / "messages.log");
  EXPECT_NE(messages.find("absolute"), std::string::npos) << messages;
  EXPECT_FALSE(fs::exists(game)) << "something was installed";
  EXPECT_TRUE(Fetches().empty());
}

TEST_F(StreamedInstallProgram, KilledAtAnyMomentAndRunAgainEndsRightFetchingNothingItHadStored) {
  // How long a whole run takes here, so that the kills spread over all of it.
  const auto started = std::chrono::steady_clock::now();
  {
    const InstallerProcess::Result run = InstallerProcess::RunInstaller(home, Arguments(), "timed");
    ASSERT_EQ(run.status, 0) << run.Texts();
  }
  const auto whole = std::chrono::steady_clock::now() - started;
  std::mt19937 pick(std::random_device{}());
  const std::vector<bool> local = StreamedTest::LocalRecords(sample);
  int killed = 0;
  for (int round = 0; round < 10; ++round) {
    // A fresh install each round into an empty game folder: nothing of the game, its journal or
    // earlier stores.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path())) {
      if (entry.path().filename().string().rfind("Game", 0) == 0) fs::remove_all(entry.path());
    }
    fs::create_directories(game);
    std::string errors;
    const int status = InstallerProcess::KillAtRandomMoment(home, Arguments(), whole, pick, &errors);
    if (InstallerProcess::Killed(status)) {
      ++killed;
    } else {
      ASSERT_TRUE(InstallerProcess::ExitedWith(status, 0)) << status << errors;
    }
    // Whatever the killed run had on the way is logged once its connection has gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::vector<bool> stored = BlocksStored();
    const size_t before = Fetches().size();

    const InstallerProcess::Result run = InstallerProcess::RunInstaller(home, Arguments(), "rerun");
    ASSERT_EQ(run.status, 0) << "round " << round << "\n"
                             << run.Texts() << QuorvaneTest::ReadWholeFile(dir / "messages.log");
    ExpectStoreRight();
    const std::vector<StreamedTest::Fetch> all = Fetches();
    const std::vector<StreamedTest::Fetch> again(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const std::vector<int> counts = StreamedTest::RecordCounts(again, sample.size);
    for (size_t r = 0; r < counts.size(); ++r) {
      EXPECT_FALSE(counts[r] > 0 && stored[r]) << "round " << round << ": block " << r << " fetched again";
      EXPECT_FALSE(counts[r] > 0 && local[r]) << "round " << round << ": local block " << r << " fetched";
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
