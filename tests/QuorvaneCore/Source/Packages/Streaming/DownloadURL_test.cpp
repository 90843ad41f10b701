// Ranges of streamed files fetched from part files: nginx serves parts made by the fixture
// builder (digests from libcrypto), the HTTP test server plays the faulty servers.
#include <gtest/gtest.h>

#include <random>

#include "DownloadURL.h"
#include "Quorvane/Streaming/ManifestItems.h"
#include "support/ErrorProbe.h"
#include "support/HttpTestServer.h"
#include "support/NginxServer.h"
#include "support/PartFileFixture.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;
using Quorvane::Storage::FetchRequest;
using Quorvane::Streaming::Manifests::TransportItem;
using namespace Quorvane::Streaming::Transport;

namespace {

// Sets only the record and part sizes, the two fields the range arithmetic in these tests depends
// on.
TransportItem Transport(int32_t md5Size, int32_t splitSize) {
  TransportItem item;
  item.md5Size = md5Size;
  item.splitSize = splitSize;
  return item;
}

}  // namespace

// Works out by hand the transport range a data range needs, then checks how SplitIntoParts cuts it
// into part files. Whole records are requested even for a few bytes, because a digest can only be
// checked over its full record.
TEST(SplitIntoParts, MapsRangesOntoPartFiles) {
  struct Case {
    int64_t offset;
    uint32_t count;
    std::vector<std::pair<int64_t, int64_t>> parts;  // first, last within each part
    std::vector<int> numbers;
  };
  // Records of 1024 bytes and parts of 4096 data bytes: 4224 transport bytes per part.
  const Case cases[] = {
      {5000, 100, {{0, 1055}}, {1}},
      {4000, 200, {{3168, 4223}, {0, 1055}}, {0, 1}},
      {0, 4096, {{0, 4223}}, {0}},
      {4095, 2, {{3168, 4223}, {0, 1055}}, {0, 1}},
      {1000, 4096 * 2, {{0, 4223}, {0, 4223}, {0, 1055}}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    // h is how far the wanted data starts into its record. For offset 5000 it is 904, so the first
    // record is number 4 and its transport offset is 4096 + 32 * 4 = 4224, the 32 being the hex
    // digits after each record.
    const int64_t h = c.offset % 1024;
    const int64_t first = c.offset - h + 32 * (c.offset / 1024);
    const int64_t lastByte = c.offset + c.count - 1;
    // The range runs through the digest of the last record touched. For 5000+100 the last byte is
    // 5099 in record 4, which gives 5 * 1024 - 1 + 5 * 32 = 5279, or byte 1055 of part 1.
    const int64_t last = (lastByte / 1024 + 1) * 1024 - 1 + 32 * (lastByte / 1024 + 1);
    Quorvane::STL::Vector<TransferPart> parts;
    ASSERT_TRUE(SplitIntoParts("http://h/f", first, last, h, 4096, 1024, c.count, &parts)) << c.offset;
    ASSERT_EQ(parts.size(), c.parts.size()) << c.offset;
    int64_t expected = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].first, c.parts[i].first) << c.offset << " part " << i;
      EXPECT_EQ(parts[i].last, c.parts[i].second) << c.offset << " part " << i;
      EXPECT_EQ(std::string(parts[i].url.c_str()), "http://h/f." + std::to_string(c.numbers[i]));
      expected += parts[i].expected;
    }
    // The parts may promise more data than was asked, since the tail of the last record counts
    // too; they must not promise less.
    EXPECT_GE(expected, c.count) << c.offset;
  }
  Quorvane::STL::Vector<TransferPart> parts;
  // Same range as offset 5000 above: the record holds 1024 bytes, 904 are skipped at its head, so
  // 120 are expected although 100 were asked.
  ASSERT_TRUE(SplitIntoParts("u", 4224, 5279, 904, 4096, 1024, 100, &parts));
  EXPECT_EQ(parts[0].expected, 120);
  // Parts that would cut records, and record sizes of 0 or less, are refused.
  EXPECT_FALSE(SplitIntoParts("u", 0, 1055, 0, 1500, 1024, 100, &parts));
  EXPECT_FALSE(SplitIntoParts("u", 0, 1055, 0, 4096, 0, 100, &parts));
  EXPECT_FALSE(SplitIntoParts("u", 0, 1055, 0, 4096, -1024, 100, &parts));
}

// 2500 bytes in records of 1000 make two full records and one of 500, each followed by 32 digits,
// so the stream is 2596 bytes long. Digits in either case must pass.
TEST(VerifyAndStrip, ChecksEveryRecordAndKeepsTheData) {
  const std::string data = RandomBytes(2500, 7);
  for (bool upper : {false, true}) {
    std::string stream = TransportStream(data, 1000, upper);
    // The length goes in as transport bytes and comes back as data bytes; the data is moved
    // together in the same buffer.
    size_t length = stream.size();
    ASSERT_TRUE(VerifyAndStrip(stream.data(), &length, 1000));
    EXPECT_EQ(std::string(stream.data(), length), data);
  }
  const std::string good = TransportStream(data, 1000);
  // First and last data byte of a record, first and last digit of its digest, the middle of the
  // second record, and the last digit of the short record's digest.
  const size_t positions[] = {0, 999, 1000, 1031, 1032 + 500, good.size() - 1};
  for (size_t at : positions) {
    std::string damaged = good;
    // Swapping this way changes the byte whatever it was, so no position can pass by chance.
    damaged[at] = damaged[at] == '0' ? '1' : '0';
    size_t length = damaged.size();
    EXPECT_FALSE(VerifyAndStrip(damaged.data(), &length, 1000)) << at;
  }
  // A record cut inside its digest, and an empty buffer.
  std::string cut = good.substr(0, 1020);
  size_t length = cut.size();
  EXPECT_FALSE(VerifyAndStrip(cut.data(), &length, 1000));
  length = 0;
  EXPECT_FALSE(VerifyAndStrip(cut.data(), &length, 1000));
}

// Serves one file as part files of 8000 data bytes in records of 1000. The 28321 bytes make three
// full parts and a fourth of 4321, which ends in a record of 321.
class DownloadFromNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = RandomBytes(3 * 8000 + 4321, 11);  // the last record is short
    WritePartFiles(data_, root_.Path(), "file.bin", layout_);
    nginx_ = std::make_unique<NginxServer>(root_.Path());
    if (!nginx_->Available()) GTEST_SKIP() << nginx_->SkipReason();
    transport_ = Transport(layout_.md5Size, layout_.splitSize);
    // The request holds a pointer to the member, so a test that assigns transport_ anew changes
    // the sizes the request uses without touching the request.
    request_.transport = &transport_;
    request_.location = nginx_->Url("/file.bin").c_str();
    request_.retryCount = 2;
    ClearErrors();
  }

  // The buffer is sized to count before the call, because DownloadURL writes through a bare
  // pointer.
  bool Fetch(int64_t offset, uint32_t count, std::string* out) {
    out->assign(count, '\0');
    return DownloadURL(request_, out->data(), data_.size(), offset, count);
  }

  PartFileLayout layout_{1000, 8000, false};
  // Declared before nginx_, so the server is destroyed before the directory it serves.
  TempDir root_;
  std::string data_;
  std::unique_ptr<NginxServer> nginx_;
  TransportItem transport_;
  FetchRequest request_;
};

TEST_F(DownloadFromNginx, RandomRangesComeBackByteIdentical) {
  std::mt19937 random(5);
  // The fixed ranges sit on the borders: single bytes at both ends, the whole file, two bytes
  // across parts 0 and 1, exactly part 1, the last byte of a record with the whole next one, and
  // the whole last part.
  std::vector<std::pair<int64_t, uint32_t>> ranges = {
      {0, 1}, {0, static_cast<uint32_t>(data_.size())}, {static_cast<int64_t>(data_.size()) - 1, 1},
      {7999, 2}, {8000, 8000}, {999, 1001}, {static_cast<int64_t>(data_.size()) - 4321, 4321}};
  for (int i = 0; i < 60; ++i) {
    const int64_t offset = random() % data_.size();
    // At least one byte, and not past the end of the file. A count near 20000 can touch all four
    // parts.
    const uint32_t count = 1 + random() % std::min<uint64_t>(data_.size() - offset, 20000);
    ranges.emplace_back(offset, count);
  }
  for (auto [offset, count] : ranges) {
    std::string got;
    ASSERT_TRUE(Fetch(offset, count, &got)) << offset << "+" << count << ": " << ::testing::PrintToString(ErrorTexts());
    ASSERT_EQ(got, data_.substr(offset, count)) << offset << "+" << count;
  }
}

TEST_F(DownloadFromNginx, UpperCaseDigestsAreAccepted) {
  // Has to be set before the parts are written, since the writer takes the digit case from the
  // layout. The sizes stay the same, so transport_ still fits.
  layout_.upperCaseDigits = true;
  WritePartFiles(data_, root_.Path(), "upper.bin", layout_);
  request_.location = nginx_->Url("/upper.bin").c_str();
  std::string got;
  ASSERT_TRUE(Fetch(1234, 15000, &got));
  EXPECT_EQ(got, data_.substr(1234, 15000));
}

TEST_F(DownloadFromNginx, DamagedRecordFailsWithTheDigestError) {
  // Data offset 9500 lies in record 9, the second record of part 1, so a fetch confined to part 0
  // does not meet it.
  DamageRecordDigest(root_.Path(), "file.bin", layout_, 9500);
  std::string got;
  // Ranges away from the damaged record still come.
  ASSERT_TRUE(Fetch(0, 8000, &got));
  EXPECT_EQ(got, data_.substr(0, 8000));
  // Bytes 9000 to 9099 do not include 9500, but they share its record, and the digest covers the
  // record as a whole.
  EXPECT_FALSE(Fetch(9000, 100, &got));
  EXPECT_TRUE(HasErrorContaining("MD5 check failed - " + std::string(request_.location.c_str()))) << ::testing::PrintToString(ErrorTexts());
}

// Parts of many records: most are checked on a pool thread while the reply arrives, the rest when
// it is whole. Good ranges come whole; a damaged record anywhere in a part fails its range.
TEST_F(DownloadFromNginx, LongPartsAreCheckedWhileTheyArrive) {
  // 64 records to a part, 66048 transport bytes with their digests, against 8 records in the
  // fixture's own layout.
  layout_ = PartFileLayout{1000, 64000, false};
  transport_ = Transport(layout_.md5Size, layout_.splitSize);
  data_ = RandomBytes(2 * 64000 + 4321, 12);
  WritePartFiles(data_, root_.Path(), "long.bin", layout_);
  request_.location = nginx_->Url("/long.bin").c_str();
  std::string got;
  for (auto [offset, count] : std::vector<std::pair<int64_t, uint32_t>>{
           {0, static_cast<uint32_t>(data_.size())}, {500, 100000}, {63999, 2}, {64000 * 2 + 10, 4000}}) {
    ASSERT_TRUE(Fetch(offset, count, &got)) << offset << "+" << count << ": " << ::testing::PrintToString(ErrorTexts());
    ASSERT_EQ(got, data_.substr(offset, count)) << offset << "+" << count;
  }
  // Records early and late in the first part, its last one, and one of the second part.
  for (int64_t record : {0, 20, 50, 63, 70}) {
    const std::string name = "damaged" + std::to_string(record) + ".bin";
    // A new set of parts for each record, so that damage from an earlier round cannot cause this
    // failure.
    WritePartFiles(data_, root_.Path(), name, layout_);
    DamageRecordDigest(root_.Path(), name, layout_, record * layout_.md5Size + 10);
    request_.location = nginx_->Url("/" + name).c_str();
    ClearErrors();
    EXPECT_FALSE(Fetch(0, 2 * 64000, &got)) << record;
    EXPECT_TRUE(HasErrorContaining("MD5 check failed")) << record << ": " << ::testing::PrintToString(ErrorTexts());
    // Records 0 to 63 are in the first part, so the second is sound for them; record 70 is in the
    // second, which leaves the first.
    const int64_t otherPart = record < 64 ? 64000 : 0;
    ASSERT_TRUE(Fetch(otherPart, 64000, &got)) << record;
    EXPECT_EQ(got, data_.substr(otherPart, 64000)) << record;
  }
}

TEST_F(DownloadFromNginx, ClearErrorsForBadRequests) {
  std::string got;
  request_.location = nginx_->Url("/missing.bin").c_str();
  EXPECT_FALSE(Fetch(0, 10, &got));
  EXPECT_TRUE(HasErrorContaining("DownloadURL failed - File not found")) << ::testing::PrintToString(ErrorTexts());

  request_.location = nginx_->Url("/file.bin").c_str();
  // retryCount is the number of attempts, so 0 makes none and there is no particular reason to
  // report.
  request_.retryCount = 0;
  ClearErrors();
  EXPECT_FALSE(Fetch(0, 10, &got));
  EXPECT_TRUE(HasErrorContaining("Unknown error"));

  request_.retryCount = 2;
  // Record sizes of 0 and below, a part size of 0, and 1500, which is no multiple of 1000. The
  // last pair does divide evenly and is refused for its size alone.
  for (auto [md5Size, splitSize] : {std::pair{0, 8000}, {-5, 8000}, {1000, 0}, {1000, 1500}, {1 << 30, 1 << 30}}) {
    transport_ = Transport(md5Size, splitSize);
    ClearErrors();
    EXPECT_FALSE(Fetch(0, 10, &got)) << md5Size << "/" << splitSize;
    EXPECT_TRUE(HasErrorContaining("Transport sizes do not fit records"));
  }
  // Valid sizes again, so that the range is what gets refused: the first one runs 5 bytes past the
  // end, the second starts before the file.
  transport_ = Transport(layout_.md5Size, layout_.splitSize);
  ClearErrors();
  EXPECT_FALSE(Fetch(static_cast<int64_t>(data_.size()) - 5, 10, &got));
  EXPECT_FALSE(Fetch(-1, 10, &got));
  EXPECT_TRUE(HasErrorContaining("is not inside the file"));
}

// With no transport set, the location is fetched as it stands, with no part number added and no
// digests to check.
TEST(DownloadPlainRange, WithoutTransportTheLocationIsRangedDirectly) {
  HttpTestServer server;
  const std::string body = RandomBytes(50000, 3);
  server.ServeBody("/plain", body);
  HttpTestServerRoute ignoring;
  ignoring.body = body;
  ignoring.fault = HttpFault::IgnoreRange;
  server.Serve("/ignoring", ignoring);
  HttpTestServerRoute wrong;
  wrong.body = body;
  wrong.fault = HttpFault::ShiftedRange;
  server.Serve("/shifted", wrong);

  FetchRequest request;
  request.location = server.Url("/plain").c_str();
  request.retryCount = 3;
  std::string got(1000, '\0');
  ASSERT_TRUE(DownloadURL(request, got.data(), body.size(), 20000, 1000));
  EXPECT_EQ(got, body.substr(20000, 1000));
  // The last byte of an HTTP range is inclusive: 20000 + 1000 - 1.
  EXPECT_EQ(server.Requests().back().Header("range"), "bytes=20000-20999");

  // A reply for other bytes than asked is never taken; every attempt is made, then the error.
  for (const char* path : {"/ignoring", "/shifted"}) {
    // The log is emptied so that the count below belongs to this path alone; it must equal
    // retryCount.
    server.ClearRequests();
    ClearErrors();
    request.location = server.Url(path).c_str();
    EXPECT_FALSE(DownloadURL(request, got.data(), body.size(), 20000, 1000)) << path;
    EXPECT_EQ(server.RequestCount(), 3u) << path;
    EXPECT_FALSE(ErrorTexts().empty());
  }
}
