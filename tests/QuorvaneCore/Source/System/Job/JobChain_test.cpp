// Whole chains on the three pools an install uses: read -> inflate -> deflate -> write over real
// files. The outputs are unpacked by an outside program and compared with the originals by sha1sum.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "Quorvane/Sys/JobController.h"
#include "Quorvane/Sys/JobList.h"
#include "support/TempDir.h"
#include "support/TestJobs.h"

namespace Jobs = Quorvane::Jobs;
using QuorvaneTest::BytesData;
using QuorvaneTest::BytesOf;
using QuorvaneTest::FunctionJob;

namespace {

constexpr int kFiles = 100;
constexpr uint32_t kLongWait = 30000;
// Every out/NAME.z unpacked into back/NAME.
constexpr const char* kUnpackOutputs =
    "import os, zlib\n"
    "for name in os.listdir(\"out\"):\n"
    "    data = zlib.decompress(open(\"out/\" + name, \"rb\").read())\n"
    "    open(\"back/\" + name[:-2], \"wb\").write(data)\n";

// Appends to bytes without clearing it first. The loop ends at end of file with got at 0, which is
// success, or on a read error with -1, which returns false and leaves the part already read in
// bytes.
bool ReadFile(const std::string& path, std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[65536];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(got));
  close(fd);
  return got == 0;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop continues from where the last call stopped.
  // Empty content skips the loop and still creates the file.
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  // close comes first in the condition so that it runs even after a short write, and its own error
  // counts as a failure.
  return close(fd) == 0 && done == bytes.size();
}

// Unpacks in 64 KiB steps and appends to plain. Input that breaks off early makes inflate return
// Z_BUF_ERROR once it can get no further, so the loop ends and the result is false.
bool Inflate(const std::string& packed, std::string& plain) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  int result = Z_OK;
  char chunk[65536];
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the unused room in the chunk; the rest of the chunk is new data.
    plain.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END;
}

// compressBound gives the largest size the packed data can have, so the buffer is big enough from
// the start. compress2 then lowers size to the real length, and the second resize trims the string
// to it.
bool Deflate(const std::string& plain, std::string& packed, int level) {
  uLongf size = compressBound(plain.size());
  packed.resize(size);
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                plain.size(), level) != Z_OK) {
    return false;
  }
  packed.resize(size);
  return true;
}

bool DeflateDefault(const std::string& plain, std::string& packed) { return Deflate(plain, packed, Z_DEFAULT_COMPRESSION); }

// A job whose input 0 becomes its output through a byte transform.
Jobs::RefPtr<FunctionJob> TransformJob(const char (&type)[5], bool (*transform)(const std::string&, std::string&)) {
  return new FunctionJob(type, 1, [transform](FunctionJob& job) {
    auto* out = new BytesData;
    // The output is attached before the transform runs, so the job already holds the buffer if the
    // transform fails.
    job.SetOutput(out);
    return transform(BytesOf(job.GetInput(0)), out->bytes);
  });
}

// Prepares the packed inputs and the three pools for chains that run over real files. A test calls
// SubmitChains, drives the controller until Update returns false, and only then checks for
// leftovers and compares the outputs. If a needed tool is absent, SetUp skips the test before
// anything is built.
class JobChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QuorvaneTest::HaveTool("python3") || !QuorvaneTest::HaveTool("sha1sum")) GTEST_SKIP() << "needs python3, sha1sum";
    for (const char* folder : {"plain", "in", "out", "back"}) mkdir((dir_ / folder).c_str(), 0755);
    // Compressible text, the same on every run; file i is a slice of it of its own length.
    std::string text;
    uint32_t seed = 12345;
    while (text.size() < 256 * 1024) {
      // Unsigned arithmetic wraps around, which keeps the sequence the same on every run. The
      // shift by 22 leaves ten bits, a number from 0 to 1023.
      seed = seed * 1664525u + 1013904223u;
      text += "word" + std::to_string(seed >> 22) + ((seed & 7) == 0 ? "\n" : " ");
    }
    for (int i = 0; i < kFiles; ++i) {
      // The slices stay inside the text: the last one, for i = 99, starts at 9603 and is 59600
      // long, ending at 69203 of at least 262144 characters.
      std::string plain = text.substr(static_cast<size_t>(i) * 97, 200 + static_cast<size_t>(i) * 600);
      std::string packed;
      ASSERT_TRUE(Deflate(plain, packed, 1));
      QuorvaneTest::WriteWholeFile(dir_ / ("plain/" + Name(i)), plain);
      QuorvaneTest::WriteWholeFile(dir_ / ("in/" + Name(i) + ".z"), packed);
    }

    // Pools are numbered in the order they are added, and the routes below rely on 0, 1 and 2.
    controller_.AddWorkerPool(1);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // Two processors are left out of the count for the other two pools: 8 processors give 6
    // threads. With one or two processors, or when sysconf fails with -1, the pool still gets one
    // thread.
    controller_.AddWorkerPool(static_cast<int32_t>(std::max(1L, processors - 2)));
    controller_.AddWorkerPool(1);
    controller_.SetPoolForType(Jobs::MakeJobType("read"), 0);
    controller_.SetPoolForType(Jobs::MakeJobType("dcmp"), 1);
    controller_.SetPoolForType(Jobs::MakeJobType("cmpr"), 1);
    controller_.SetPoolForType(Jobs::MakeJobType("writ"), 2);
  }

  static std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d", i);
    return name;
  }

  // One list per file, dropped right after submitting: the controller holds the jobs from then on.
  void SubmitChains() {
    for (int i = 0; i < kFiles; ++i) {
      const std::string source = dir_ / ("in/" + Name(i) + ".z");
      const std::string target = dir_ / ("out/" + Name(i) + ".z");
      Jobs::JobList* list = nullptr;
      Jobs::JobList::Create(&list);
      // The path is captured by value because the loop's strings are gone by the time a worker
      // runs the job.
      list->AddJob(new FunctionJob("read", 0, [source](FunctionJob& job) {
        auto* out = new BytesData;
        job.SetOutput(out);
        return ReadFile(source, out->bytes);
      }));
      list->AddJob(TransformJob("dcmp", &Inflate));
      list->AddJob(TransformJob("cmpr", &DeflateDefault));
      // Captures the fixture, so it must outlive the jobs. A write counts only when the whole file
      // was written.
      list->AddJob(new FunctionJob("writ", 1, [this, target](FunctionJob& job) {
        bool written = WriteFile(target, BytesOf(job.GetInput(0)));
        if (written) ++writes_;
        return written;
      }));
      // The numbers are positions in the order of AddJob: 0 reads, 1 inflates, 2 deflates and 3
      // writes. Each edge feeds input 0 of the next job.
      ASSERT_TRUE(list->Connect(0, 1, 0));
      ASSERT_TRUE(list->Connect(1, 2, 0));
      ASSERT_TRUE(list->Connect(2, 3, 0));
      ASSERT_TRUE(list->Submit(&controller_));
      Jobs::JobList::Destroy(&list);
    }
  }

  // Unpacks every output with the outside tool and compares its digest with the original's.
  void ExpectOutputsMatchOriginals() {
    int status = -1;
    // The script is passed to the shell in single quotes, so it must not contain one itself.
    QuorvaneTest::RunCommand("cd '" + dir_.Path() + "' && python3 -c '" + kUnpackOutputs + "'", &status);
    ASSERT_EQ(status, 0);
    std::string expected = QuorvaneTest::RunCommand("cd '" + dir_.Path() + "/plain' && sha1sum * | sort");
    std::string actual = QuorvaneTest::RunCommand("cd '" + dir_.Path() + "/back' && sha1sum * | sort");
    // Without this count, two empty listings would compare as equal. The lines carry file names as
    // well as digests, so a missing or misnamed output also shows.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), kFiles);
    EXPECT_EQ(actual, expected);
  }

  // Call this once the run has ended. The two global counters show that jobs and their data were
  // released, not merely that the queues are empty.
  void ExpectNothingLeft() {
    for (int pool = 0; pool < 3; ++pool) EXPECT_EQ(controller_.GetPendingCount(pool), 0) << pool;
    EXPECT_FALSE(controller_.Update());
    EXPECT_EQ(QuorvaneTest::gLiveTestJobs.load(), 0);
    EXPECT_EQ(QuorvaneTest::gLiveTestData.load(), 0);
  }

  // Declared before the controller, so the folder is destroyed after it.
  QuorvaneTest::TempDir dir_;
  Jobs::JobController controller_;
  std::atomic<int> writes_{0};
};

}  // namespace

// Update moves the chains on and WaitForFinishedJob blocks between rounds; the loop ends when
// Update reports nothing left to do.
TEST_F(JobChainTest, RecompressesEveryFileOnThreePools) {
  SubmitChains();
  while (controller_.Update()) controller_.WaitForFinishedJob(kLongWait);
  EXPECT_EQ(writes_.load(), kFiles);
  ExpectNothingLeft();
  ExpectOutputsMatchOriginals();
}

TEST_F(JobChainTest, CancelAndWaitMidRunLeavesNothingBehind) {
  SubmitChains();
  while (controller_.Update() && writes_ < 30) controller_.WaitForFinishedJob(kLongWait);
  // The write pool has one thread: at most the write running now may still complete.
  const int seen = writes_.load();
  controller_.CancelAndWait();
  EXPECT_LE(writes_.load(), seen + 1);
  // Fewer writes than files shows that the cancel dropped chains which had not finished.
  EXPECT_LT(writes_.load(), kFiles);
  ExpectNothingLeft();

  // The controller works again once the cancel is reset.
  controller_.ResetCancel();
  // Cleared because the second run must count exactly kFiles again. Files written before the
  // cancel are simply overwritten.
  writes_ = 0;
  SubmitChains();
  while (controller_.Update()) controller_.WaitForFinishedJob(kLongWait);
  EXPECT_EQ(writes_.load(), kFiles);
  ExpectNothingLeft();
  ExpectOutputsMatchOriginals();
}
