// The HTTP storage source over manifests naming two servers: nginx holds a damaged copy of the
// part files, the HTTP test server a sound one whose request log shows what was fetched there.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FetchFromLocation.h"
#include "HttpSource.h"
#include "ManifestReaders.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Sys/Inode.h"
#include "Quorvane/Sys/Memory.h"
#include "support/ErrorProbe.h"
#include "support/HttpTestServer.h"
#include "support/NginxServer.h"
#include "support/PartFileFixture.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;
using namespace Quorvane;
using namespace Quorvane::Streaming::Manifests;

namespace {

// Makes the server choice repeatable: with 0 as the pick, the damaged server comes first while it
// is active.
class FirstChoice : public Streaming::ManifestRandomNumberGenerator {
 public:
  int64_t Next(int64_t) override { return 0; }
};

// Puts the same file on two servers under one manifest, with a broken digest on the first. The
// database is process-wide, so it is rebuilt for each test and freed after it.
class TwoServers : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = RandomBytes(5 * 4096 + 999, 21);
    const std::string parts = root_ / "parts";
    RunCommand("mkdir -p '" + parts + "'");
    // 21479 bytes in parts of 4096 give six part files, the last with 999 data bytes.
    const std::vector<std::string> paths = WritePartFiles(data_, parts, "file.bin", layout_);
    for (size_t n = 0; n < paths.size(); ++n)
      sound_.ServeBody("/parts/file.bin." + std::to_string(n), ReadWholeFile(paths[n]));
    // Must follow the loop above, which has already copied the sound bytes into the other server.
    // Offset 5000 is in record 4, the first record of part 1.
    DamageRecordDigest(parts, "file.bin", layout_, 5000);
    nginx_ = std::make_unique<NginxServer>(root_.Path());
    if (!nginx_->Available()) GTEST_SKIP() << nginx_->SkipReason();

    // Drops whatever database an earlier test left, so that the next call starts with an empty
    // one.
    FreeManifestDatabase();
    database_ = GetManifestDatabase();
    database_->SetRandomSource(new (Memory::Allocate(sizeof(FirstChoice), 0, __FILE__, __LINE__, "test")) FirstChoice);
    const std::string text = ItemManifest("file.bin", data_.size(), "parts/", layout_,
                                          {{"damaged", nginx_->Url("/"), 2, 1}, {"sound", sound_.Url("/"), 2, 1}});
    ASSERT_TRUE(ManifestInfo::ReadDirectFileFromBuffer(database_, text.data(), text.size()))
        << ::testing::PrintToString(ErrorTexts());
    ASSERT_TRUE(database_->ResolveManifests());
    key_ = Inode::GetCanonicalPath(STL::String("file.bin"));
    ClearErrors();
  }
  // GoogleTest runs this even when SetUp skipped, before database_ was set, so it must not rely on
  // that pointer.
  void TearDown() override { FreeManifestDatabase(); }

  PartFileLayout layout_{1024, 4096, false};
  TempDir root_;
  std::string data_;
  HttpTestServer sound_;
  std::unique_ptr<NginxServer> nginx_;
  ManifestDatabase* database_ = nullptr;
  STL::String key_;
};

}  // namespace

TEST_F(TwoServers, LocationsAndRetriesComeFromTheManifest) {
  const STL::String location = Storage::BuildFileLocation(key_);
  // Server URL, server path and file name joined. The part number is not in it; that is added when
  // the range is split.
  EXPECT_EQ(std::string(location.c_str()), nginx_->Url("/parts/file.bin"));
  EXPECT_EQ(Storage::GetServerMaxRetry(location, key_), 2);
  // A location that belongs to no listed server gets 5 attempts instead of the manifest's 2.
  EXPECT_EQ(Storage::GetServerMaxRetry("http://elsewhere/x", key_), 5);
  EXPECT_EQ(Storage::BuildFileLocation("no such key").size(), 0u);
}

// One Read tries one server. A failed check switches that server off, and it is the caller's next
// Read that reaches the other.
TEST_F(TwoServers, DamagedRecordIsFetchedAgainFromTheOtherServer) {
  Storage::HttpSource source(key_, data_.size());
  std::string got(3000, '\0');
  // The range of the damaged record: the first server fails its check and is switched off...
  EXPECT_FALSE(source.Read(got.data(), 4500, 3000));
  EXPECT_TRUE(HasErrorContaining("MD5 check failed - " + nginx_->Url("/parts/file.bin"))) << ::testing::PrintToString(ErrorTexts());
  EXPECT_FALSE(database_->servers.at("damaged").active);
  EXPECT_EQ(sound_.RequestCount(), 0u);
  // ...and the same range comes whole from the second.
  ASSERT_TRUE(source.Read(got.data(), 4500, 3000)) << ::testing::PrintToString(ErrorTexts());
  EXPECT_EQ(got, data_.substr(4500, 3000));
  const auto log = sound_.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/parts/file.bin.1");
  // Bytes 4500 to 7499 touch records 4 to 7, which are the whole of part 1: 4 * (1024 + 32) = 4224
  // transport bytes.
  EXPECT_EQ(log[0].Header("range"), "bytes=0-4223");
}

TEST_F(TwoServers, EveryServerFailingGivesAClearError) {
  // Replaces the sound route for the one part that the range needs, so both servers fail for it.
  sound_.Serve("/parts/file.bin.1", HttpTestServerRoute{404});
  Storage::HttpSource source(key_, data_.size());
  std::string got(100, '\0');
  EXPECT_FALSE(source.Read(got.data(), 5000, 100));
  // The first call used up the damaged server, this one gets the 404 from the sound one, and the
  // third below finds none active.
  EXPECT_FALSE(source.Read(got.data(), 5000, 100));
  EXPECT_TRUE(HasErrorContaining("DownloadURL failed - File not found - " + sound_.Url("/parts/file.bin")))
      << ::testing::PrintToString(ErrorTexts());
  ClearErrors();
  EXPECT_FALSE(source.Read(got.data(), 5000, 100));
  EXPECT_TRUE(HasErrorContaining("HttpSource::Read - no active server holds")) << ::testing::PrintToString(ErrorTexts());
}

TEST(FetchFromLocation, SchemeChoosesTheHandler) {
  TempDir folder;
  const std::string data = RandomBytes(5000, 8);
  WriteWholeFile(folder / "local.bin", data);
  HttpTestServer server;
  server.ServeBody("/plain", data);

  struct Case {
    std::string location;
    bool ok;
  };
  // Schemes match in any letter case; an unknown scheme and an empty location are refused. The
  // slash operator binds tighter than the plus, so the path is joined before the scheme is put in
  // front.
  const Case cases[] = {
      {"file://" + folder / "local.bin", true},
      {"FILE://" + folder / "local.bin", true},
      {"file://" + folder / "missing.bin", false},
      {"HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/plain", true},
      {"ftp://127.0.0.1/plain", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Storage::FetchRequest request;
    request.location = c.location.c_str();
    std::string got(1000, '\0');
    EXPECT_EQ(Storage::FetchFromLocation(request, got.data(), data.size(), 2000, 1000), c.ok) << c.location;
    if (c.ok) {
      EXPECT_EQ(got, data.substr(2000, 1000)) << c.location;
    }
  }
  // A local read past the end of the file fails instead of returning fewer bytes.
  Storage::FetchRequest request;
  request.location = ("file://" + folder / "local.bin").c_str();
  std::string got(1000, '\0');
  EXPECT_FALSE(Storage::FetchFromLocation(request, got.data(), data.size(), 4500, 1000));
}

TEST_F(TwoServers, ReadsOnSeveralThreadsAtOnce) {
  // Leaves one server, so that no thread meets the damaged record and a failure can only come from
  // the concurrent reads.
  database_->servers.at("damaged").active = false;
  Storage::HttpSource source(key_, data_.size());
  std::vector<std::thread> threads;
  // The threads count failures in an atomic, and the one check is made after the joins.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::string got;
      for (int i = 0; i < 10; ++i) {
        // The modulus is 21479 - 3000 = 18479, so offset + 3000 stays inside the file. The
        // different steps make the threads read different, overlapping ranges of one shared
        // source.
        const int64_t offset = (t * 4099 + i * 1777) % static_cast<int64_t>(data_.size() - 3000);
        got.assign(3000, '\0');
        if (!source.Read(got.data(), offset, 3000) || got != data_.substr(offset, 3000)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}
