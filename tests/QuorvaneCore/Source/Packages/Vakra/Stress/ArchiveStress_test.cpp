// Sixteen threads on several archives at once, for a bounded time: first look-ups through every
// open archive, registry walks, reads of whole files and ranges, a writer adding files to a
// version-3 archive with raw chunk MD5s while two threads read it, archives opened and closed over and over, and file and
// archive handles closed on other threads than those that opened them. Every byte read is
// checked. Afterwards every archive reopens and verifies (each listed file against its content
// and its recorded CRC32), and every archive object made was destroyed exactly once.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Sys/Hash.h"
#include "Archive.h"
#include "Quorvane/Vakra/ArchiveCreateParams.h"
#include "ArchiveRegistry.h"
#include "FileLookup.h"
#include "Listfile.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileAuthenticate.h"
#include "Quorvane/Vakra/ZFileEnumerate.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

using Quorvane::Vakra::Archive;
using QuorvaneTest::TempDir;

namespace {

// The content of every file follows from its name, so any reader can check what it got.
std::string Content(const std::string& name) {
  const uint32_t hash = Quorvane::Hash::FNV1a(name.c_str());
  std::mt19937 random(hash);
  std::string out(300 + hash % 40000, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    // Runs of letters compress; every eighth stretch stays random.
    out[i] = (i / 512) % 8 == 7 ? static_cast<char>(random()) : static_cast<char>('a' + (i * 7 + hash) % 23);
  }
  return out;
}

uint32_t Crc32(const std::string& bytes) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

struct ArchivePlan {
  std::string path;
  int32_t priority;
  Quorvane::Vakra::ArchiveCreateParams params;
  std::vector<std::string> names;
};

// Whole-file and range reads of an open handle, checked against the content of its name.
bool ReadsMatch(ZFileHandle* file, const std::string& name, std::mt19937& random) {
  const std::string expected = Content(name);
  if (ZFileGetFileSize(file) != expected.size()) return false;
  std::string got(expected.size(), '\0');
  ZFileSetFilePointer(file, 0, nullptr, 0);
  uint32_t read = 0;
  if (!ZFileReadFile(file, got.data(), static_cast<uint32_t>(got.size()), &read) || read != got.size()) return false;
  if (got != expected) return false;
  for (int i = 0; i < 3; ++i) {
    const uint32_t offset = random() % static_cast<uint32_t>(expected.size() + 1);
    const uint32_t count = random() % 9000;
    std::string range(count, '\0');
    ZFileSetFilePointer(file, static_cast<int32_t>(offset), nullptr, 0);
    if (!ZFileReadFile(file, range.data(), count, &read)) return false;
    if (range.substr(0, read) != expected.substr(offset, count)) return false;
  }
  return true;
}

// Handles that one thread opened and another one closes.
template <typename T>
class HandOver {
 public:
  void Put(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(value);
    ready_.notify_one();
  }
  // False once stopped and empty.
  bool Take(T* value, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !items_.empty() || stop.load(); });
    if (items_.empty()) return false;
    *value = items_.front();
    items_.pop_front();
    return true;
  }
  std::deque<T> Drain() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(items_, {});
  }

 private:
  std::mutex mutex_;  // guards items_; a leaf
  std::condition_variable ready_;
  std::deque<T> items_;
};

class ArchiveStressTest : public testing::Test {
 protected:
  void SetUp() override {
    baselineArchives_ = Quorvane::Vakra::LiveArchiveCount();
    const char* seconds = std::getenv("QV_STRESS_SECONDS");
    duration_ = std::chrono::milliseconds(seconds != nullptr ? std::atoi(seconds) * 1000 : 10000);
    auto plan = [this](const char* name, int32_t priority, uint8_t newTables, uint32_t rawChunks, int files) {
      ArchivePlan s;
      s.path = dir_ / name;
      s.priority = priority;
      s.params.sectorSize = 0x1000;
      s.params.newTables = newTables;
      s.params.rawChunkSize = rawChunks;
      for (int i = 0; i < files; ++i) s.names.push_back(std::string(name) + "\\file" + std::to_string(i) + ".bin");
      // Names that several archives hold, with the same content everywhere.
      for (int i = 0; i < 6; ++i) s.names.push_back("shared\\common" + std::to_string(i) + ".txt");
      return s;
    };
    plans_ = {plan("classic.vkr", 300, 0, 0, 40), plan("extended.vkr", 200, 1, 0, 40),
              plan("chunked.vkr", 200, 1, 4096, 30), plan("transient.vkr", 50, 0, 0, 20),
              plan("written.vkr", 400, 1, 4096, 10)};
    for (const ArchivePlan& s : plans_) {
      std::vector<QuorvaneTest::ArchiveFile> files;
      for (const std::string& name : s.names) files.push_back({name, Content(name), name.size() % 3 == 0 ? 0u : 0x200u});
      ASSERT_TRUE(QuorvaneTest::MakeArchive(s.path, files, &s.params)) << s.path;
    }
  }

  const ArchivePlan& Plan(const char* name) {
    for (const ArchivePlan& s : plans_) {
      if (s.path == dir_ / name) return s;
    }
    std::abort();
  }

  // Every listed file reads back as its content, with the CRC32 the attributes recorded.
  void Verify(const ArchivePlan& plan, const std::vector<std::string>& extraNames) {
    SCOPED_TRACE(plan.path);
    Archive* archive = nullptr;
    ASSERT_TRUE(ZFileOpenArchive(plan.path.c_str(), 0, 0, &archive));
    std::set<std::string> expected(plan.names.begin(), plan.names.end());
    expected.insert(extraNames.begin(), extraNames.end());
    std::set<std::string> listed;
    Quorvane::Vakra::AcquireListfile(archive);
    for (const auto& [name, block] : archive->nameMap) {
      if (block >= 0) listed.insert(name.c_str());
    }
    Quorvane::Vakra::ReleaseListfile(archive);
    EXPECT_EQ(listed, expected);
    for (const std::string& name : expected) {
      ZFileHandle* file = nullptr;
      ASSERT_NE(ZFileOpenFile(archive, name.c_str(), 0, &file), 0) << name;
      std::mt19937 random(1);
      EXPECT_TRUE(ReadsMatch(file, name, random)) << name;
      EXPECT_EQ(ZFileGetFileCRC32(file), Crc32(Content(name))) << name;
      ZFileCloseFile(file);
    }
    EXPECT_TRUE(ZFileCloseArchive(archive));
  }

  TempDir dir_;
  std::vector<ArchivePlan> plans_;
  std::chrono::milliseconds duration_{10000};
  int64_t baselineArchives_ = 0;
};

}  // namespace

TEST_F(ArchiveStressTest, SixteenThreadsOverSeveralArchives) {
  // The long-lived archives; the transient one comes and goes on its own thread.
  std::vector<Archive*> open;
  for (const char* name : {"classic.vkr", "extended.vkr", "chunked.vkr"}) {
    Archive* archive = nullptr;
    ASSERT_TRUE(ZFileOpenArchive(Plan(name).path.c_str(), Plan(name).priority, name[0] == 'e' ? 0x400 : 0, &archive));
    open.push_back(archive);
  }
  Archive* written = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(Plan("written.vkr").path.c_str(), Plan("written.vkr").priority, 0x10, &written));

  // Names any reader may ask for; the writer's files join once they are complete.
  std::mutex namesMutex;  // guards readable and added; a leaf
  std::vector<std::string> readable;
  std::vector<std::string> added;
  for (const char* name : {"classic.vkr", "extended.vkr", "chunked.vkr", "written.vkr"}) {
    readable.insert(readable.end(), Plan(name).names.begin(), Plan(name).names.end());
  }
  auto pickName = [&](std::mt19937& random) {
    std::lock_guard<std::mutex> lock(namesMutex);
    return readable[random() % readable.size()];
  };

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int64_t> operations{0};
  auto fail = [&](const std::string& what) {
    if (failures.fetch_add(1) < 10) ADD_FAILURE() << what;
  };
  HandOver<ZFileHandle*> files;
  HandOver<Archive*> archives;

  // A first look-up: the name through every open archive, by priority.
  auto lookUp = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (!stop.load()) {
      const std::string name = pickName(random);
      ZFileHandle* file = nullptr;
      if (ZFileOpenFileAnywhere(name.c_str(), &file) == 0) {
        fail("not found anywhere: " + name);
        continue;
      }
      if (!ReadsMatch(file, name, random)) fail("look-up read wrong bytes: " + name);
      ZFileCloseFile(file);
      ZFileHandle* none = nullptr;
      if (ZFileOpenFileAnywhere("no\\such\\file.bin", &none) != 0) {
        fail("a missing name was found");
        ZFileCloseFile(none);
      }
      operations.fetch_add(1);
    }
  };
  // Registry walks with per-archive queries and enumerations, and look-ups that walk the
  // registry.
  auto walk = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (!stop.load()) {
      Quorvane::Vakra::RegisteredArchives all;
      for (Archive* archive : all) {
        char name[1024];
        if (!ZFileGetArchiveName(archive, name, sizeof name)) fail("no name for a registered archive");
        bool hasContainer = false;
        ZFileQueryHasContainer(archive, &hasContainer);
        if (random() % 4 != 0) continue;
        ZFileEnumerator* enumerator = nullptr;
        if (!ZFileOpenArchiveEnumerator(archive, nullptr, 0x3, &enumerator)) continue;
        int listed = 0;
        while (ZFileEnumeratorNext(enumerator, name, sizeof name) == Quorvane::Vakra::kEnumerationFile) ++listed;
        ZFileCloseEnumerator(enumerator);
        if (listed < 6) fail(std::string("enumerated too few files of ") + name);
      }
      const std::string name = pickName(random);
      Archive* foundIn = nullptr;
      if (ZFileFileExists(nullptr, name.c_str(), 0, &foundIn) == 0) fail("exists nowhere: " + name);
      operations.fetch_add(1);
    }
  };
  // Reads of files of one archive.
  auto read = [&](unsigned seed, Archive* archive, const std::vector<std::string>& names) {
    std::mt19937 random(seed);
    while (!stop.load()) {
      const std::string& name = names[random() % names.size()];
      ZFileHandle* file = nullptr;
      if (ZFileOpenFile(archive, name.c_str(), 0, &file) == 0) {
        fail("cannot open " + name);
        continue;
      }
      if (!ReadsMatch(file, name, random)) fail("read wrong bytes: " + name);
      ZFileCloseFile(file);
      operations.fetch_add(1);
    }
  };
  // The writer: new files in the written archive while two threads read it.
  auto write = [&] {
    for (int i = 0; !stop.load(); ++i) {
      const std::string name = "added\\new" + std::to_string(i) + ".dat";
      if (!QuorvaneTest::AddFile(written, name, Content(name), i % 2 == 0 ? 0x200 : 0)) {
        fail("cannot add " + name);
        break;
      }
      std::lock_guard<std::mutex> lock(namesMutex);
      added.push_back(name);
      readable.push_back(name);
      operations.fetch_add(1);
    }
  };
  // Opens and half-reads files, then hands them to another thread.
  auto handOut = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (!stop.load()) {
      const std::string name = pickName(random);
      ZFileHandle* file = nullptr;
      if (ZFileOpenFileAnywhere(name.c_str(), &file) == 0) {
        fail("hand-out cannot open " + name);
        continue;
      }
      char first[16];
      uint32_t count = 0;
      ZFileReadFile(file, first, sizeof first, &count);
      files.Put(file);
      operations.fetch_add(1);
    }
  };
  // Finishes and closes what others opened: files, and transient archive handles.
  auto finish = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (!stop.load()) {
      ZFileHandle* file = nullptr;
      if (files.Take(&file, stop)) {
        const std::string name = ZFileGetFileName(file);
        if (!ReadsMatch(file, name, random)) fail("handed-over file read wrong bytes: " + name);
        ZFileCloseFile(file);
      }
      Archive* archive = nullptr;
      if (archives.Take(&archive, stop)) {
        const std::string& name = Plan("transient.vkr").names[random() % Plan("transient.vkr").names.size()];
        ZFileHandle* entry = nullptr;
        if (ZFileOpenFile(archive, name.c_str(), 0, &entry) == 0 || !ReadsMatch(entry, name, random)) {
          fail("transient archive lost " + name);
        }
        ZFileCloseFile(entry);
        if (!ZFileCloseArchive(archive)) fail("closing a handed-over archive failed");
      }
      operations.fetch_add(1);
    }
  };
  // Opens the transient archive again and again at changing priorities, checks its signature
  // state, and hands the handle to the closers.
  auto cycle = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (!stop.load()) {
      Archive* archive = nullptr;
      const int32_t priority = static_cast<int32_t>(random() % 500);
      if (!ZFileOpenArchive(Plan("transient.vkr").path.c_str(), priority, 0, &archive)) {
        fail("cannot open the transient archive");
        continue;
      }
      uint32_t code = 99;
      ZFileAuthenticateArchiveEx(archive, &code, nullptr, 0, nullptr, 0, nullptr);
      if (code != ZFILE_AUTH_NOT_VERIFIED) fail("an unsigned archive was verified");
      if (random() % 2 == 0) {
        archives.Put(archive);
      } else if (!ZFileCloseArchive(archive)) {
        fail("closing the transient archive failed");
      }
      operations.fetch_add(1);
    }
  };

  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 3; ++i) threads.emplace_back(lookUp, 100 + i);
  for (unsigned i = 0; i < 2; ++i) threads.emplace_back(walk, 200 + i);
  const char* readNames[] = {"classic.vkr", "extended.vkr", "chunked.vkr"};
  for (unsigned i = 0; i < 3; ++i) threads.emplace_back(read, 300 + i, open[i], Plan(readNames[i]).names);
  // Two readers of the archive being written: their size queries meet the writer's growth of
  // the container.
  for (unsigned i = 0; i < 2; ++i) threads.emplace_back(read, 303 + i, written, Plan("written.vkr").names);
  threads.emplace_back(write);
  for (unsigned i = 0; i < 2; ++i) threads.emplace_back(handOut, 400 + i);
  for (unsigned i = 0; i < 2; ++i) threads.emplace_back(finish, 500 + i);
  threads.emplace_back(cycle, 600);
  ASSERT_EQ(threads.size(), 16u);

  std::this_thread::sleep_for(duration_);
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  for (ZFileHandle* file : files.Drain()) ZFileCloseFile(file);
  for (Archive* archive : archives.Drain()) ZFileCloseArchive(archive);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(operations.load(), 100);

  for (Archive* archive : open) EXPECT_TRUE(ZFileCloseArchive(archive));
  EXPECT_TRUE(ZFileCloseArchive(written));
  EXPECT_EQ(Quorvane::Vakra::NextRegisteredArchive(nullptr), nullptr);
  EXPECT_EQ(Quorvane::Vakra::LiveArchiveCount(), baselineArchives_) << "an archive object was not destroyed exactly once";

  EXPECT_FALSE(added.empty());
  for (const ArchivePlan& plan : plans_) Verify(plan, plan.path == dir_ / "written.vkr" ? added : std::vector<std::string>{});
  EXPECT_EQ(Quorvane::Vakra::LiveArchiveCount(), baselineArchives_);
}
