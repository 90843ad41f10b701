// Streaming end to end: archives made by our writer, cut into part files and served over HTTP
// (nginx, or the test server where a request log or faults are needed), read through the archive
// API behind the streaming layer.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "CompletionCallback.h"
#include "Quorvane/Streaming/StorageMap.h"
#include "Quorvane/Streaming/Streaming.h"
#include "Quorvane/Streaming/StreamingLayer.h"
#include "Quorvane/Streaming/StreamingTransfers.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Time.h"
#include "Quorvane/Vakra/ArchiveCreateParams.h"
#include "Quorvane/Vakra/ZFile.h"
#include "support/ErrorProbe.h"
#include "support/HttpTestServer.h"
#include "support/NginxServer.h"
#include "support/PartFileFixture.h"
#include "support/RandomData.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/ZFileArchives.h"

using namespace QuorvaneTest;
namespace Streaming = Quorvane::Streaming;
namespace File = Quorvane::File;

namespace {

constexpr int32_t kRecordSize = 16384;
constexpr int32_t kPartSize = 65536;

struct ArchiveFixture {
  std::string name;
  uint32_t rawChunkSize;
  std::vector<ArchiveFile> files;
  std::string bytes;  // the archive as our writer made it
};

// The archives and their part files are made once for the whole program.
class Origin {
 public:
  Origin() {
    RunCommand("mkdir -p '" + (folder_ / "parts") + "'");
    archives_.push_back({"plain.vkr", 0, {}, {}});
    archives_.push_back({"raw.vkr", 4096, {}, {}});
    unsigned seed = 1;
    for (ArchiveFixture& archive : archives_) {
      for (int i = 0; i < 6; ++i) {
        const size_t size = 20000 + 37000 * static_cast<size_t>(i);
        // Half the files compress, half are stored as they are.
        archive.files.push_back({"data\\file" + std::to_string(i) + ".bin", RandomBytes(size, seed++),
                                 i % 2 == 0 ? 0x200u : 0u});
      }
      Quorvane::Vakra::ArchiveCreateParams params{};
      params.rawChunkSize = archive.rawChunkSize;
      const std::string path = folder_ / archive.name;
      EXPECT_TRUE(MakeArchive(path, archive.files, &params));
      archive.bytes = ReadWholeFile(path);
      WritePartFiles(archive.bytes, folder_ / "parts", archive.name, {kRecordSize, kPartSize, false});
    }
  }
  const std::string& Folder() const { return folder_.Path(); }
  const std::vector<ArchiveFixture>& Archives() const { return archives_; }
  const ArchiveFixture& Archive(const std::string& name) const {
    for (const ArchiveFixture& archive : archives_)
      if (archive.name == name) return archive;
    throw std::runtime_error("no archive " + name);
  }

 private:
  TempDir folder_;
  std::vector<ArchiveFixture> archives_;
};

// Destroyed at exit, which removes its folder.
Origin& TheOrigin() {
  static Origin origin;
  return origin;
}

std::string Manifest(const std::string& location, int maxRetry) {
  std::string text = "version=2\nserver=origin\nlocation=" + location + "\nmaxretry=" + std::to_string(maxRetry) +
                     "\ncandeactivate=0\nserverpath=parts\npath=parts/\ntransport=records\nmd5size=" +
                     std::to_string(kRecordSize) + "\nsplitsize=" + std::to_string(kPartSize) + "\n";
  for (const ArchiveFixture& archive : TheOrigin().Archives()) {
    text += "file=" + archive.name + "\nname=" + archive.name + "\nsize=" + std::to_string(archive.bytes.size()) +
            "\npath=parts\ntransportitem=records\nvalidserver=origin\n";
  }
  return text;
}

class StreamingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    TheOrigin();
    logFolder_ = client_.Path() + "/";
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>(logFolder_.c_str()));
    ClearErrors();
  }
  void TearDown() override {
    CloseArchives();
    Streaming::ShutdownStreaming();
    Quorvane::Log::CloseAllFiles(0);
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, 0);
  }

  void Start(const std::string& location, int maxRetry = 2, const std::string& moreLines = "") {
    const std::string manifest = client_ / "Installer.mfil";
    WriteWholeFile(manifest, Manifest(location, maxRetry) + moreLines);
    ASSERT_TRUE(Streaming::InitializeStreaming(manifest.c_str(), nullptr)) << ::testing::PrintToString(ErrorTexts());
  }
  // Serves the part files from the test server, which logs every request.
  void ServeParts(HttpTestServer& server, HttpFault fault = HttpFault::None, int status = 200) {
    for (const ArchiveFixture& archive : TheOrigin().Archives()) {
      for (size_t n = 0; n * kPartSize < archive.bytes.size(); ++n) {
        HttpTestServerRoute route;
        route.status = status;
        route.fault = fault;
        route.body = ReadWholeFile(TheOrigin().Folder() + "/parts/" + archive.name + "." + std::to_string(n));
        server.Serve("/parts/" + archive.name + "." + std::to_string(n), route);
      }
    }
  }

  // Streaming from the test server, and the container opened through the file API.
  File::StreamRecord* StartAndOpen(HttpTestServer& server, const std::string& name) {
    ServeParts(server);
    Start(server.Url("/"));
    File::StreamRecord* file = nullptr;
    return File::Open((client_ / name).c_str(), File::OpenRead, &file) ? file : nullptr;
  }

  Quorvane::Vakra::Archive* OpenArchive(const std::string& name) {
    Quorvane::Vakra::Archive* archive = nullptr;
    const std::string path = client_ / name;
    EXPECT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0, &archive)) << ::testing::PrintToString(ErrorTexts());
    if (archive != nullptr) open_.push_back(archive);
    return archive;
  }
  void CloseArchives() {
    for (Quorvane::Vakra::Archive* archive : open_) ZFileCloseArchive(archive);
    open_.clear();
  }

  // count bytes of a file at offset, through the archive API; false when the read fails.
  static bool ReadRange(Quorvane::Vakra::Archive* archive, const std::string& name, uint32_t offset, uint32_t count,
                        std::string* out) {
    ZFileHandle* file = nullptr;
    if (ZFileOpenFile(archive, name.c_str(), 0, &file) == 0) return false;
    out->assign(count, '\0');
    uint32_t read = 0;
    const bool ok = ZFileSetFilePointer(file, static_cast<int32_t>(offset), nullptr, 0) == offset &&
                    ZFileReadFile(file, out->data(), count, &read) && read == count;
    ZFileCloseFile(file);
    return ok;
  }

  // Fills the whole container in the background and waits until every byte is local.
  void FillInBackground(const std::string& name) {
    File::StreamRecord* file = nullptr;
    const std::string path = client_ / name;
    ASSERT_TRUE(File::Open(path.c_str(), File::OpenRead, &file));
    const uint64_t size = TheOrigin().Archive(name).bytes.size();
    Streaming::EnableBackgroundDownload(true, false);
    ASSERT_TRUE(Streaming::RequestRange(file, 0, static_cast<uint32_t>(size), 4, nullptr));
    const uint32_t start = Quorvane::Time::GetMonotonicMilliseconds();
    while (Streaming::QueryRange(path.c_str(), 0, static_cast<uint32_t>(size)) != 1 &&
           Quorvane::Time::GetMonotonicMilliseconds() - start < 120000) {
      usleep(20000);
    }
    EXPECT_EQ(Streaming::QueryRange(path.c_str(), 0, static_cast<uint32_t>(size)), 1);
    File::Close(file);
  }

  std::string RepairLog() {
    Quorvane::Log::CloseAllFiles(0);
    return ReadWholeFile(client_ / "Logs/repair-on-demand.log");
  }

  TempDir client_;
  std::string logFolder_;
  std::vector<Quorvane::Vakra::Archive*> open_;
};

TEST_F(StreamingEndToEnd, RandomRangesFromSeveralThreadsAreByteIdentical) {
  NginxServer nginx(TheOrigin().Folder());
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();
  Start(nginx.Url("/"));
  std::vector<std::pair<Quorvane::Vakra::Archive*, const ArchiveFixture*>> archives;
  for (const ArchiveFixture& fixture : TheOrigin().Archives()) {
    archives.emplace_back(OpenArchive(fixture.name), &fixture);
  }
  for (const auto& [archive, fixture] : archives) ASSERT_NE(archive, nullptr);

  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 random(100 + t);
      for (int i = 0; i < 25; ++i) {
        const auto& [archive, fixture] = archives[random() % archives.size()];
        const ArchiveFile& file = fixture->files[random() % fixture->files.size()];
        const uint32_t offset = static_cast<uint32_t>(random() % file.contents.size());
        const uint32_t count = 1 + static_cast<uint32_t>(random() % (file.contents.size() - offset));
        std::string got;
        if (!ReadRange(archive, file.name, offset, count, &got)) {
          ++failed;
        } else if (got != file.contents.substr(offset, count)) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0) << ::testing::PrintToString(ErrorTexts());
}

TEST_F(StreamingEndToEnd, BackgroundFillCompletesTheFilesAndARestartFetchesNothing) {
  HttpTestServer server;
  ServeParts(server);
  Start(server.Url("/"));
  for (const ArchiveFixture& fixture : TheOrigin().Archives()) FillInBackground(fixture.name);
  EXPECT_NE(Streaming::GetStatisticsReport().find("b,"), std::string::npos);
  Streaming::ShutdownStreaming();
  // Complete files are the archives themselves: no bitmap, no trailer.
  for (const ArchiveFixture& fixture : TheOrigin().Archives()) {
    EXPECT_TRUE(ReadWholeFile(client_ / fixture.name) == fixture.bytes);
  }

  server.ClearRequests();
  Start(server.Url("/"));
  for (const ArchiveFixture& fixture : TheOrigin().Archives()) {
    Quorvane::Vakra::Archive* archive = OpenArchive(fixture.name);
    ASSERT_NE(archive, nullptr);
    for (const ArchiveFile& file : fixture.files) EXPECT_TRUE(ReadOrMissing(archive, file.name) == file.contents);
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(StreamingEndToEnd, DamagedRawChunkIsFetchedAgainAndReadsRight) {
  NginxServer nginx(TheOrigin().Folder());
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();
  const ArchiveFixture& fixture = TheOrigin().Archive("raw.vkr");
  const ArchiveFile& target = fixture.files[1];  // stored as it is: a changed byte reaches the digest check
  Start(nginx.Url("/"));
  FillInBackground(fixture.name);
  uint64_t storedOffset = 0;
  {
    Quorvane::Vakra::Archive* archive = OpenArchive(fixture.name);
    ASSERT_NE(archive, nullptr);
    ZFileHandle* file = nullptr;
    ASSERT_NE(ZFileOpenFile(archive, target.name.c_str(), 0, &file), 0);
    storedOffset = ZFileGetStoredOffset(file);
    ZFileCloseFile(file);
    CloseArchives();
  }
  Streaming::ShutdownStreaming();

  const std::string path = client_ / fixture.name;
  ASSERT_TRUE(ReadWholeFile(path) == fixture.bytes);
  const uint64_t damaged = storedOffset + 5000;  // in the second chunk
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const char wrong = static_cast<char>(~fixture.bytes[damaged]);
  ASSERT_EQ(pwrite(fd, &wrong, 1, static_cast<off_t>(damaged)), 1);
  close(fd);

  Start(nginx.Url("/"));
  Quorvane::Vakra::Archive* archive = OpenArchive(fixture.name);
  ASSERT_NE(archive, nullptr);
  std::string got;
  ASSERT_TRUE(ReadRange(archive, target.name, 0, static_cast<uint32_t>(target.contents.size()), &got))
      << ::testing::PrintToString(ErrorTexts());
  EXPECT_TRUE(got == target.contents);
  const std::string log = RepairLog();
  EXPECT_NE(log.find("Detected corruption for MD5 block #1"), std::string::npos) << log;
  EXPECT_NE(log.find("Succeeded to mark data"), std::string::npos) << log;
  EXPECT_NE(log.find("Succeeded to re-read MD5"), std::string::npos) << log;
  CloseArchives();
  Streaming::ShutdownStreaming();
  EXPECT_TRUE(ReadWholeFile(path) == fixture.bytes);  // the good bytes went to disk
}

struct FaultCase {
  const char* name;
  HttpFault fault;
  int status;
};

class StreamingServerFaults : public StreamingEndToEnd, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StreamingServerFaults, GiveRightBytesOrAClearFailure) {
  const ArchiveFixture& fixture = TheOrigin().Archive("plain.vkr");
  HttpTestServer server;
  ServeParts(server);
  Start(server.Url("/"), 1);
  // The tables come first, sound; then every part goes bad.
  Quorvane::Vakra::Archive* archive = OpenArchive(fixture.name);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(ReadOrMissing(archive, fixture.files[0].name) == fixture.files[0].contents);
  ServeParts(server, GetParam().fault, GetParam().status);
  const ArchiveFile& file = fixture.files[3];
  std::string got;
  if (ReadRange(archive, file.name, 1000, 40000, &got)) {
    EXPECT_TRUE(got == file.contents.substr(1000, 40000));
  } else {
    EXPECT_FALSE(ErrorTexts().empty());
  }
  // The server mends: the same read now gives the right bytes.
  ServeParts(server);
  ClearErrors();
  ASSERT_TRUE(ReadRange(archive, file.name, 1000, 40000, &got)) << ::testing::PrintToString(ErrorTexts());
  EXPECT_TRUE(got == file.contents.substr(1000, 40000));
}

INSTANTIATE_TEST_SUITE_P(Faults, StreamingServerFaults,
                         ::testing::Values(FaultCase{"Reset", HttpFault::ResetMidBody, 200},
                                           FaultCase{"WrongBytes", HttpFault::WrongBody, 200},
                                           FaultCase{"ServerError", HttpFault::None, 500},
                                           FaultCase{"Stall", HttpFault::Stall, 200}),
                         [](const ::testing::TestParamInfo<FaultCase>& c) { return std::string(c.param.name); });

TEST_F(StreamingEndToEnd, ShutdownWithTransfersInFlightJoinsEveryThread) {
  HttpTestServer server;
  ServeParts(server);
  Start(server.Url("/"));
  std::vector<File::StreamRecord*> files;
  Streaming::EnableBackgroundDownload(true, false);
  for (const ArchiveFixture& fixture : TheOrigin().Archives()) {
    File::StreamRecord* file = nullptr;
    const std::string path = client_ / fixture.name;
    ASSERT_TRUE(File::Open(path.c_str(), File::OpenRead, &file));
    ASSERT_TRUE(Streaming::RequestRange(file, 0, static_cast<uint32_t>(fixture.bytes.size()), 5, nullptr));
    files.push_back(file);
  }
  // Stopped as soon as the first fetches arrive, with the rest still queued or in flight.
  ASSERT_TRUE(server.WaitForRequests(1, 30000));
  for (File::StreamRecord* file : files) File::Close(file);
  Streaming::ShutdownStreaming();
  EXPECT_FALSE(Streaming::IsInitialized());
  // Started again, streaming serves as before.
  ServeParts(server);
  Start(server.Url("/"));
  Quorvane::Vakra::Archive* archive = OpenArchive("plain.vkr");
  ASSERT_NE(archive, nullptr);
  const ArchiveFile& file = TheOrigin().Archive("plain.vkr").files[0];
  EXPECT_TRUE(ReadOrMissing(archive, file.name) == file.contents);
}

// The requests a read made, as "target range", sorted.
std::vector<std::string> RangeRequests(const HttpTestServer& server) {
  std::vector<std::string> ranges;
  for (const HttpTestServerRequest& request : server.Requests()) ranges.push_back(request.target + " " + request.Header("Range"));
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

// "bytes=first-last" of the transport bytes of blocks [from, to) of one part file.
std::string PartRange(int from, int to) {
  constexpr int kRecord = kRecordSize + 32;
  return "bytes=" + std::to_string(from * kRecord) + "-" + std::to_string(to * kRecord - 1);
}

TEST_F(StreamingEndToEnd, AForegroundRunIsOneRequestAndALongOneIsCutInTwo) {
  HttpTestServer server;
  const ArchiveFixture& fixture = TheOrigin().Archive("plain.vkr");
  File::StreamRecord* file = StartAndOpen(server, fixture.name);
  ASSERT_NE(file, nullptr);
  // Five blocks: one request, which the part files cut at block 4.
  std::string bytes(5 * 16384, '\0');
  uint32_t count = static_cast<uint32_t>(bytes.size());
  ASSERT_TRUE(File::ReadAt(file, bytes.data(), 0, &count, 0));
  EXPECT_TRUE(bytes == fixture.bytes.substr(0, bytes.size()));
  EXPECT_EQ(RangeRequests(server), (std::vector<std::string>{"/parts/plain.vkr.0 " + PartRange(0, 4),
                                                             "/parts/plain.vkr.1 " + PartRange(0, 1)}));
  // Twenty blocks from block 8: two requests of ten, blocks 8 to 17 and 18 to 27.
  server.ClearRequests();
  bytes.assign(20 * 16384, '\0');
  count = static_cast<uint32_t>(bytes.size());
  ASSERT_TRUE(File::ReadAt(file, bytes.data(), 8 * 16384, &count, 0));
  EXPECT_TRUE(bytes == fixture.bytes.substr(8 * 16384, bytes.size()));
  EXPECT_EQ(RangeRequests(server),
            (std::vector<std::string>{"/parts/plain.vkr.2 " + PartRange(0, 4), "/parts/plain.vkr.3 " + PartRange(0, 4),
                                      "/parts/plain.vkr.4 " + PartRange(0, 2), "/parts/plain.vkr.4 " + PartRange(2, 4),
                                      "/parts/plain.vkr.5 " + PartRange(0, 4), "/parts/plain.vkr.6 " + PartRange(0, 4)}));
  File::Close(file);
  // What the reads fetched reached the storage file: started again, streaming reads it there.
  Streaming::ShutdownStreaming();
  server.ClearRequests();
  Start(server.Url("/"));
  ASSERT_TRUE(File::Open((client_ / fixture.name).c_str(), File::OpenRead, &file));
  bytes.assign(28 * 16384, '\0');
  count = static_cast<uint32_t>(bytes.size());
  ASSERT_TRUE(File::ReadAt(file, bytes.data(), 0, &count, 0));
  EXPECT_TRUE(bytes == fixture.bytes.substr(0, bytes.size()));
  EXPECT_EQ(RangeRequests(server), (std::vector<std::string>{"/parts/plain.vkr.1 " + PartRange(1, 4)}));
  File::Close(file);
}

TEST_F(StreamingEndToEnd, BackgroundQueuesWaitWhileBackgroundDownloadIsOff) {
  HttpTestServer server;
  ServeParts(server);
  Start(server.Url("/"));
  const std::string path = client_ / "raw.vkr";
  File::StreamRecord* file = nullptr;
  ASSERT_TRUE(File::Open(path.c_str(), File::OpenRead, &file));
  Streaming::EnableBackgroundDownload(false, true);
  // A request that does not wait stays queued and unserved; queue 3 is always served.
  auto* completion = new Streaming::FileCompletionCallback();
  ASSERT_TRUE(Streaming::RequestRange(file, 0, 16384, 4, completion));
  ASSERT_TRUE(Streaming::RequestRange(file, 16384, 16384, 3, nullptr));
  ASSERT_TRUE(server.WaitForRequests(1, 30000));
  for (int i = 0; i < 500 && Streaming::QueryRange(path.c_str(), 16384, 16384) != 1; ++i) usleep(10000);
  EXPECT_EQ(Streaming::QueryRange(path.c_str(), 16384, 16384), 1);
  usleep(300000);
  EXPECT_EQ(Streaming::GetQueueLength(4), 1);
  EXPECT_EQ(Streaming::QueryRange(path.c_str(), 0, 16384), 2);  // queued
  // Switching background download off again cancels what waits there: its completion reports
  // failure and the block is remote again.
  Streaming::EnableBackgroundDownload(false, false);
  completion->Wait();
  EXPECT_FALSE(completion->Ok());
  delete completion;
  EXPECT_EQ(Streaming::QueryRange(path.c_str(), 0, 16384), 0);
  EXPECT_EQ(server.RequestCount(), 1u);
  // The rate, then the one server used: its use count and its active flag.
  const std::string report(Streaming::GetStatisticsReport().c_str());
  EXPECT_EQ(report.rfind("b,", 0), 0u) << report;
  EXPECT_NE(report.find(",origin,1,1"), std::string::npos) << report;
  File::Close(file);
}

TEST_F(StreamingEndToEnd, AWaitingArchiveFetchAtABackgroundQueueIsRefusedWhileBackgroundIsOff) {
  HttpTestServer server;
  ServeParts(server);
  Start(server.Url("/"));
  const ArchiveFixture& fixture = TheOrigin().Archive("raw.vkr");
  Quorvane::Vakra::Archive* archive = OpenArchive(fixture.name);
  ASSERT_NE(archive, nullptr);
  ZFileHandle* file = nullptr;
  ASSERT_NE(ZFileOpenFile(archive, fixture.files[4].name.c_str(), 0, &file), 0);
  Streaming::EnableBackgroundDownload(false, true);
  const size_t before = server.RequestCount();
  std::atomic<int> fetched{-1};
  std::string errors;  // the waiter's own
  std::thread waiter([&] {
    ClearErrors();
    const bool ok = Streaming::FetchArchiveFile(file, 6, true);
    errors = ::testing::PrintToString(ErrorTexts());
    fetched = ok ? 1 : 0;
  });
  const uint32_t start = Quorvane::Time::GetMonotonicMilliseconds();
  while (fetched.load() < 0 && Quorvane::Time::GetMonotonicMilliseconds() - start < 10000) usleep(10000);
  const bool returned = fetched.load() >= 0;
  Streaming::EnableBackgroundDownload(false, false);  // lets a waiter left waiting go
  waiter.join();
  EXPECT_TRUE(returned) << "the wait did not end";
  EXPECT_EQ(fetched.load(), 0);
  EXPECT_NE(errors.find("queue 6 is served only while background download is on"), std::string::npos) << errors;
  EXPECT_EQ(server.RequestCount(), before);
  EXPECT_EQ(Streaming::GetQueueLength(6), 0);
  ZFileCloseFile(file);
}

// The caller never stops streaming: the exit handlers do, with files open and threads running,
// before the archive library and the file stack go.
TEST_F(StreamingEndToEnd, AnExitWithoutShutdownIsClean) {
  EXPECT_EXIT(
      {
        // The child's own folder and its server go after streaming has stopped: exit handlers
        // and static objects made before streaming started go after it.
        static std::string folder;
        folder = client_.Path();
        std::atexit([] { std::filesystem::remove_all(folder); });
        static HttpTestServer server;
        const ArchiveFixture& fixture = TheOrigin().Archive("plain.vkr");
        File::StreamRecord* file = StartAndOpen(server, fixture.name);
        std::string block(16384, '\0');
        uint32_t count = static_cast<uint32_t>(block.size());
        const bool read = file != nullptr && File::ReadAt(file, block.data(), 16384, &count, 0) &&
                          block == fixture.bytes.substr(16384, block.size());
        Streaming::EnableBackgroundDownload(true, false);
        Streaming::RequestRange(file, 0, static_cast<uint32_t>(fixture.bytes.size()), 5, nullptr);
        // An archive left open on the streamed container, one of its files read.
        Quorvane::Vakra::Archive* archive = OpenArchive(fixture.name);
        const bool archiveRead =
            archive != nullptr && ReadOrMissing(archive, fixture.files[2].name) == fixture.files[2].contents;
        std::exit(read && archiveRead ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Byte ranges asked of one part file: first and last transport offsets.
using PartRanges = std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>>;

PartRanges RangesAsked(const HttpTestServer& server) {
  PartRanges ranges;
  for (const HttpTestServerRequest& request : server.Requests()) {
    const std::string range = request.Header("Range");
    uint64_t first = 0;
    uint64_t last = 0;
    if (std::sscanf(range.c_str(), "bytes=%" SCNu64 "-%" SCNu64, &first, &last) == 2) {
      ranges[request.target].emplace_back(first, last);
    } else {
      ranges[request.target].emplace_back(0, UINT64_MAX);  // the whole part
    }
  }
  for (auto& [target, list] : ranges) std::sort(list.begin(), list.end());
  return ranges;
}

TEST_F(StreamingEndToEnd, BackgroundFetchesSkipWhatAForegroundReadFetched) {
  HttpTestServer server;
  const ArchiveFixture& fixture = TheOrigin().Archive("plain.vkr");
  File::StreamRecord* file = StartAndOpen(server, fixture.name);
  ASSERT_NE(file, nullptr);
  const std::string path = client_ / fixture.name;
  const auto size = static_cast<uint32_t>(fixture.bytes.size());
  // The whole file waits in a background queue as merged requests; a foreground read takes a
  // block in the middle first.
  Streaming::EnableBackgroundDownload(false, true);
  ASSERT_TRUE(Streaming::RequestRange(file, 0, size, 4, nullptr));
  std::string block(16384, '\0');
  uint32_t count = static_cast<uint32_t>(block.size());
  ASSERT_TRUE(File::ReadAt(file, block.data(), 9 * 16384, &count, 0));
  EXPECT_TRUE(block == fixture.bytes.substr(9 * 16384, block.size()));
  ASSERT_EQ(server.RequestCount(), 1u);
  Streaming::EnableBackgroundDownload(true, false);
  const uint32_t start = Quorvane::Time::GetMonotonicMilliseconds();
  while (Streaming::QueryRange(path.c_str(), 0, size) != 1 && Quorvane::Time::GetMonotonicMilliseconds() - start < 60000) {
    usleep(10000);
  }
  ASSERT_EQ(Streaming::QueryRange(path.c_str(), 0, size), 1);
  File::Close(file);
  // Every transport byte was asked for exactly once.
  uint64_t asked = 0;
  for (const auto& [target, list] : RangesAsked(server)) {
    for (size_t i = 0; i < list.size(); ++i) {
      asked += list[i].second - list[i].first + 1;
      if (i > 0) {
        EXPECT_GT(list[i].first, list[i - 1].second) << target << " asked twice";
      }
    }
  }
  EXPECT_EQ(asked, TransportStream(fixture.bytes, kRecordSize).size());
}

TEST_F(StreamingEndToEnd, ArchiveEntriesAreFetchedAheadOfUse) {
  HttpTestServer server;
  ServeParts(server);
  Start(server.Url("/"));
  EXPECT_TRUE(Streaming::InitializeStreaming(nullptr, nullptr));  // already on: nothing happens
  const ArchiveFixture& fixture = TheOrigin().Archive("raw.vkr");
  Quorvane::Vakra::Archive* archive = OpenArchive(fixture.name);
  ASSERT_NE(archive, nullptr);
  const std::string path = client_ / fixture.name;
  Streaming::EnableBackgroundDownload(true, false);
  for (size_t i = 0; i < fixture.files.size(); ++i) {
    ZFileHandle* file = nullptr;
    ASSERT_NE(ZFileOpenFile(archive, fixture.files[i].name.c_str(), 0, &file), 0);
    const uint64_t offset = ZFileGetStoredOffset(file);
    const auto stored = static_cast<uint32_t>(ZFileGetStoredSize(file));
    // Waiting at queue 3, or in the background at queue 6 as the repack pipeline asks.
    const bool wait = i % 2 == 0;
    ASSERT_TRUE(Streaming::FetchArchiveFile(file, wait ? 3 : 6, wait));
    if (wait) {
      EXPECT_EQ(Streaming::QueryRange(path.c_str(), offset, stored), 1);
    }
    for (int n = 0; n < 1000 && Streaming::QueryRange(path.c_str(), offset, stored) != 1; ++n) usleep(10000);
    EXPECT_EQ(Streaming::QueryRange(path.c_str(), offset, stored), 1);
    // With every stored byte here the file reads without another request.
    const size_t before = server.RequestCount();
    EXPECT_TRUE(ReadOrMissing(archive, fixture.files[i].name) == fixture.files[i].contents);
    EXPECT_EQ(server.RequestCount(), before);
    ZFileCloseFile(file);
  }
}

TEST_F(StreamingEndToEnd, LocalWritesNeedTheSwitchAndAreNeverOverwrittenByFetches) {
  HttpTestServer server;
  const ArchiveFixture& fixture = TheOrigin().Archive("plain.vkr");
  File::StreamRecord* file = StartAndOpen(server, fixture.name);
  ASSERT_NE(file, nullptr);
  const std::string local(100, 'L');
  uint32_t count = static_cast<uint32_t>(local.size());
  EXPECT_FALSE(File::WriteAt(file, local.data(), 20000, &count, 0));
  Streaming::StreamingWritesAllowed = true;
  count = static_cast<uint32_t>(local.size());
  EXPECT_TRUE(File::WriteAt(file, local.data(), 20000, &count, 0));
  Streaming::StreamingWritesAllowed = false;
  // The block is fetched around the local bytes.
  std::string bytes(16384, '\0');
  count = static_cast<uint32_t>(bytes.size());
  ASSERT_TRUE(File::ReadAt(file, bytes.data(), 16384, &count, 0));
  std::string expected = fixture.bytes.substr(16384, 16384);
  expected.replace(20000 - 16384, local.size(), local);
  EXPECT_TRUE(bytes == expected);
  File::Close(file);
}

TEST_F(StreamingEndToEnd, ListedFilesShowThroughTheFileApi) {
  HttpTestServer server;
  ServeParts(server);
  // A line of size 0 is a folder.
  Start(server.Url("/"), 2, "file=Data\nname=Data\nsize=0\npath=parts\nvalidserver=origin\n");
  EXPECT_EQ(File::Exists((client_ / "Data").c_str()), File::kKindDirectory);
  File::FileInfo folder{};
  ASSERT_TRUE(File::GetFileInfo((client_ / "Data").c_str(), &folder));
  EXPECT_EQ(folder.kind, File::kKindDirectory);
  const ArchiveFixture& fixture = TheOrigin().Archive("raw.vkr");
  const std::string path = client_ / fixture.name;
  EXPECT_EQ(File::Exists(path.c_str()), File::kKindFile);
  File::FileInfo info{};
  ASSERT_TRUE(File::GetFileInfo(path.c_str(), &info));
  EXPECT_EQ(info.size, static_cast<int64_t>(fixture.bytes.size()));
  EXPECT_FALSE(Streaming::IsStreamedPath(path.c_str()));  // no entry before the first open

  File::StreamRecord* first = nullptr;
  File::StreamRecord* second = nullptr;
  ASSERT_TRUE(File::Open(path.c_str(), File::OpenRead, &first));
  ASSERT_TRUE(File::Open(path.c_str(), File::OpenRead, &second));
  EXPECT_EQ(first, second);
  EXPECT_TRUE(Streaming::IsStreamedPath(path.c_str()));
  EXPECT_EQ(File::QueryOpenFileInfo(first)->size, static_cast<int64_t>(fixture.bytes.size()));
  uint32_t count = 16;
  char buffer[16];
  EXPECT_FALSE(File::WriteAt(first, buffer, 0, &count, 0));  // writes are not allowed yet

  // A read that does not queue takes what is not here straight from the server and stores none.
  const uint32_t start = 5 * 16384 + 100;
  std::string bytes(20000, 'x');
  count = static_cast<uint32_t>(bytes.size());
  ASSERT_TRUE(File::ReadAt(first, bytes.data(), start, &count, 0x4));
  EXPECT_EQ(count, bytes.size());
  EXPECT_TRUE(bytes == fixture.bytes.substr(start, bytes.size()));
  EXPECT_EQ(Streaming::QueryRange(path.c_str(), start, static_cast<uint32_t>(bytes.size())), 0);
  // A queueing read stores them.
  count = static_cast<uint32_t>(bytes.size());
  ASSERT_TRUE(File::ReadAt(first, bytes.data(), start, &count, 0));
  EXPECT_TRUE(bytes == fixture.bytes.substr(start, bytes.size()));
  EXPECT_EQ(Streaming::QueryRange(path.c_str(), start, static_cast<uint32_t>(bytes.size())), 1);
  EXPECT_EQ(Streaming::QueryRange(path.c_str(), 0, 16384), 0);

  // With the server failing, a read that does not queue gives the local block and zeros for the
  // remote one; with 0x2 as well it stops there and fails.
  ServeParts(server, HttpFault::None, 500);
  std::string mixed(2 * 16384, 'x');
  count = static_cast<uint32_t>(mixed.size());
  ASSERT_TRUE(File::ReadAt(first, mixed.data(), 6 * 16384, &count, 0x4));
  EXPECT_EQ(count, mixed.size());
  EXPECT_TRUE(mixed == fixture.bytes.substr(6 * 16384, 16384) + std::string(16384, '\0'));
  count = static_cast<uint32_t>(mixed.size());
  EXPECT_FALSE(File::ReadAt(first, mixed.data(), 6 * 16384, &count, 0x6));

  std::vector<std::string> names;
  ASSERT_TRUE(File::EnumerateDirectory(client_.Path().c_str(), &names, [](const File::EnumEntry* entry) {
    static_cast<std::vector<std::string>*>(entry->context)->push_back(entry->name);
    return true;
  }, false));
  // The manifest, the two archives (one on disk as a partial file, with its lock) in name order;
  // the folder line is no file, and it is not on disk.
  EXPECT_EQ(names, (std::vector<std::string>{"Installer.mfil", "plain.vkr", "raw.vkr", "raw.vkr.lock"}));
  EXPECT_TRUE(File::Close(first));
  EXPECT_TRUE(Streaming::IsStreamedPath(path.c_str()));
  EXPECT_TRUE(File::Close(second));
  // The entry goes with its last reference; a served request may still hold one for a moment.
  for (int i = 0; i < 500 && Streaming::IsStreamedPath(path.c_str()); ++i) usleep(10000);
  EXPECT_FALSE(Streaming::IsStreamedPath(path.c_str()));
}

}  // namespace
