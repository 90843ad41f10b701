// Archive objects in the registry: handle checks, registry order, the final release with its
// write hook, and references taken and dropped across threads.
#include "ArchiveRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Sys/Debug.h"
#include "Archive.h"
#include "ArchiveLock.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileSettings.h"

using namespace Quorvane::Vakra;
namespace Debug = Quorvane::Debug;

namespace {

// An open archive as an open call leaves it: one client, one reference, registered.
Archive* OpenTestArchive(int32_t priority, const char* name) {
  // The copy stops one byte short of the array, so the last byte of name stays as NewArchive left
  // it.
  Archive* archive = NewArchive(priority, 0);
  std::strncpy(archive->name, name, sizeof archive->name - 1);
  // The reference comes before registration, so code that walks the registry can't meet this
  // archive with a count of zero. CloseArchiveHandle later gives this reference back.
  AddArchiveRef(archive);
  RegisterArchive(archive);
  return archive;
}

// A write hook receives just the archive, so its counts go into a global. They are atomic because
// the hook runs on whichever thread drops the last reference, which the threaded tests leave open.
struct HookRecord {
  std::atomic<int> runs{0};
  std::atomic<int> foundDuringHook{0};
};
HookRecord gHook;

// Stands in for writing an archive's changes and checks the state a hook runs in: the archive can
// no longer be found through its handle, and a reference taken and dropped inside the hook ends
// quietly. A second destruction would show up as an extra run.
bool CountingHook(Archive* archive) {
  gHook.runs.fetch_add(1);
  // Passing false looks the archive up without taking a reference, so the probe leaves the count
  // as it was. The tests expect this counter to stay at 0.
  if (GetArchivePtr(archive, false) != nullptr) gHook.foundDuringHook.fetch_add(1);
  // A stream opened and closed while changes are written gives its reference back without
  // starting a second destruction.
  archive->references.fetch_add(1);
  EXPECT_TRUE(ReleaseArchive(archive));
  return true;
}

// Makes the final close report failure, as if writing the changes had failed.
bool FailingHook(Archive*) { return false; }

// Collects the registry in its own order, starting from null and stopping at null. No references
// are taken, so the pointers are good just as long as the test keeps its archives open.
std::vector<Archive*> Walk() {
  std::vector<Archive*> order;
  for (Archive* a = NextRegisteredArchive(nullptr); a != nullptr; a = NextRegisteredArchive(a)) order.push_back(a);
  return order;
}

class ArchiveRegistryTest : public testing::Test {
 protected:
  // The hook counts and the registry outlive a single test. Counts start from 0 so that tests can
  // compare against exact numbers, and an archive left over from an earlier test would shift the
  // expected order and sizes.
  void SetUp() override {
    gHook.runs = 0;
    gHook.foundDuringHook = 0;
    Debug::SetErrorStack(nullptr);
    ASSERT_EQ(NextRegisteredArchive(nullptr), nullptr) << "a test left an archive open";
  }
  void TearDown() override { Debug::SetErrorStack(nullptr); }
};

}  // namespace

TEST_F(ArchiveRegistryTest, HandleChecks) {
  // A null handle is refused silently, with no last error and no stack entry. A non-null pointer
  // that is no archive is refused with error 6 and an entry on the stack.
  SetZFileLastError(0);
  EXPECT_EQ(GetArchivePtr(nullptr, true), nullptr);
  EXPECT_EQ(ZFileGetLastError(), 0u);
  EXPECT_EQ(Debug::GetErrorStack(), nullptr);

  // Static storage with the size and alignment of an Archive, so a check that looks inside it
  // stays within valid memory.
  alignas(Archive) static uint8_t notAnArchive[sizeof(Archive)];
  EXPECT_EQ(GetArchivePtr(reinterpret_cast<Archive*>(notAnArchive), true), nullptr);
  EXPECT_EQ(ZFileGetLastError(), 6u);
  ASSERT_NE(Debug::GetErrorStack(), nullptr);
  EXPECT_STREQ(Debug::GetErrorStack()->text, "GetArchivePtr - ZFILE_ERROR_INVALID_HANDLE");
  EXPECT_EQ(Debug::GetErrorStack()->code, 6);
  EXPECT_EQ(Debug::GetErrorStack()->facility, 4);

  // The count goes 1 after the open, 2 after the lookup with true, still 2 after the lookup with
  // false, 1 after the release and 0 after the close. From then on the same address is refused.
  Archive* archive = OpenTestArchive(0, "a.vkr");
  ASSERT_EQ(GetArchivePtr(archive, true), archive);
  EXPECT_EQ(archive->references.load(), 2);
  EXPECT_EQ(GetArchivePtr(archive, false), archive);
  EXPECT_EQ(archive->references.load(), 2);
  ReleaseArchive(archive);
  EXPECT_TRUE(CloseArchiveHandle(archive));
  EXPECT_EQ(GetArchivePtr(archive, true), nullptr);
}

// Higher priorities come first, and among equal priorities the newest does: 6000, then second
// before first at 2000, then 0. The order of opening differs from this, so plain insertion order
// would fail.
TEST_F(ArchiveRegistryTest, OrderedByPriorityThenNewness) {
  Archive* first = OpenTestArchive(2000, "first");
  Archive* second = OpenTestArchive(2000, "second");
  Archive* low = OpenTestArchive(0, "low");
  Archive* high = OpenTestArchive(6000, "high");
  EXPECT_EQ(Walk(), (std::vector<Archive*>{high, second, first, low}));
  {
    // The list holds a reference to each archive it contains for as long as it lives, which takes
    // first from 1 to 2. Leaving the block drops the references of both lists and brings it back
    // to 1.
    RegisteredArchives all;
    ASSERT_EQ(all.Size(), 4u);
    EXPECT_EQ(all[0], high);
    EXPECT_EQ(all[3], low);
    EXPECT_EQ(first->references.load(), 2);
    // A list built from an archive starts after it, so second itself is left out.
    RegisteredArchives below(second);
    ASSERT_EQ(below.Size(), 2u);
    EXPECT_EQ(below[0], first);
    EXPECT_EQ(below[1], low);
  }
  EXPECT_EQ(first->references.load(), 1);
  // With true the step also takes a reference on the archive it returns, which the caller has to
  // release.
  ASSERT_EQ(NextRegisteredArchive(second, true), first);
  EXPECT_EQ(first->references.load(), 2);
  ReleaseArchive(first);
  EXPECT_EQ(NextRegisteredArchive(low), nullptr);

  // Names match without regard to case but as a whole, so the prefix "secon" finds nothing, and
  // neither does null.
  EXPECT_EQ(FindArchiveByName("SECOND"), second);
  EXPECT_EQ(FindArchiveByName("secon"), nullptr);
  EXPECT_EQ(FindArchiveByName(nullptr), nullptr);
  Archive* referenced = FindArchiveByName("Low", true);
  ASSERT_EQ(referenced, low);
  EXPECT_EQ(low->references.load(), 2);
  ReleaseArchive(low);

  for (Archive* a : {first, second, low, high}) CloseArchiveHandle(a);
  EXPECT_EQ(NextRegisteredArchive(nullptr), nullptr);
}

// The count runs 1 after the open, 2 with the stream, 1 after the handle is closed and 0 after the
// last release. The archive can still be found at 1, and the hook runs at 0.
TEST_F(ArchiveRegistryTest, LastReferenceRunsTheWriteHookOnce) {
  Archive* archive = OpenTestArchive(0, "modified");
  archive->writeHook = &CountingHook;
  // An open stream keeps the archive after its handle was closed; its close writes the changes.
  archive->references.fetch_add(1);
  EXPECT_TRUE(CloseArchiveHandle(archive));
  EXPECT_EQ(gHook.runs.load(), 0);
  EXPECT_EQ(GetArchivePtr(archive, false), archive);
  EXPECT_TRUE(ReleaseArchive(archive));
  EXPECT_EQ(gHook.runs.load(), 1);
  EXPECT_EQ(gHook.foundDuringHook.load(), 0);
  EXPECT_EQ(NextRegisteredArchive(nullptr), nullptr);

  // The result of the write hook comes back through the close, so a caller learns that changes
  // were not written.
  Archive* failing = OpenTestArchive(0, "failing");
  failing->writeHook = &FailingHook;
  EXPECT_FALSE(CloseArchiveHandle(failing));
  EXPECT_FALSE(ReleaseArchiveIfAny(nullptr));
}

// Each round starts with two references and two threads that drop one each, so either may turn out
// to be the last. The hook count grows by exactly one a round whichever thread wins.
TEST_F(ArchiveRegistryTest, ConcurrentReleasesCloseOnce) {
  for (int round = 0; round < 200; ++round) {
    Archive* archive = OpenTestArchive(0, "shared");
    archive->writeHook = &CountingHook;
    archive->references.fetch_add(1);
    std::atomic<bool> go{false};
    auto release = [&] {
      // Both threads spin until go is set, so the two releases start as close together as
      // possible.
      while (!go.load()) {
      }
      ReleaseArchive(archive);
    };
    std::thread a(release);
    std::thread b(release);
    go = true;
    a.join();
    b.join();
    ASSERT_EQ(gHook.runs.load(), round + 1);
  }
  EXPECT_EQ(gHook.foundDuringHook.load(), 0);
}

// One thread keeps taking and dropping references through the handle while another closes it:
// the close happens once, and once the last reference is gone the handle is never found again.
TEST_F(ArchiveRegistryTest, ReferencesTakenWhileAnotherThreadCloses) {
  for (int round = 0; round < 100; ++round) {
    Archive* archive = OpenTestArchive(0, "stress");
    archive->writeHook = &CountingHook;
    std::atomic<bool> started{false};
    std::atomic<int> taken{0};
    std::thread user([&] {
      for (;;) {
        // Each pass takes its own reference, and the loop ends when the lookup fails, which
        // happens once the other thread's close and this thread's last release have brought the
        // count to zero.
        Archive* held = GetArchivePtr(archive, true);
        if (held == nullptr) break;
        taken.fetch_add(1);
        started = true;
        {
          // The lock lives in an inner block so that it is gone before the reference in held is
          // released.
          ArchiveLock lock(held);
          EXPECT_TRUE(static_cast<bool>(lock));
        }
        ReleaseArchive(held);
      }
    });
    // Waits until the user thread has held the archive once. Otherwise the close could win
    // outright and taken would stay 0.
    while (!started.load()) {
    }
    CloseArchiveHandle(archive);
    user.join();
    ASSERT_EQ(gHook.runs.load(), round + 1);
    ASSERT_GT(taken.load(), 0);
  }
  EXPECT_EQ(gHook.foundDuringHook.load(), 0);
  Debug::SetErrorStack(nullptr);
}

TEST_F(ArchiveRegistryTest, ReturningReferenceMakesTheReleaseKeepTheArchive) {
  Archive* archive = OpenTestArchive(0, "race");
  // As if another thread had added a reference between the count reaching zero and the lock.
  testing::internal::CaptureStderr();
  // Called directly while the reference from the open still counts, so the destruction finds a
  // count of 1, backs out with false and leaves the archive registered.
  EXPECT_FALSE(BeginArchiveDestruction(archive));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Potential race condition in client code for archive \"race\"!\n");
  EXPECT_EQ(GetArchivePtr(archive, false), archive);
  CloseArchiveHandle(archive);
}

// A second thread's lock on the archive waits until the first one lets go.
bool SecondLockWaits(Archive* held, const std::function<void()>& letGo) {
  // The flag is set before letGo runs, so a lock that truly waits reads true whatever the timing.
  // False means the second thread got in while the first lock was held. The join makes the plain
  // bool ready to read.
  std::atomic<bool> released{false};
  bool waited = false;
  std::thread other([&] {
    ArchiveLock lock(held);
    waited = released.load();
  });
  released = true;
  letGo();
  other.join();
  return waited;
}

TEST_F(ArchiveRegistryTest, ScopedLockHoldsTheArchive) {
  Archive* one = OpenTestArchive(0, "one");
  Archive* two = OpenTestArchive(0, "two");
  {
    // Held by pointer so that the callback can end the lock in the middle of the block. A lock
    // also counts as a reference: 1 becomes 2, and 1 again after the reset.
    auto lock = std::make_unique<ArchiveLock>(one);
    ASSERT_EQ(lock->Get(), one);
    EXPECT_EQ(one->references.load(), 2);
    EXPECT_TRUE(SecondLockWaits(one, [&] { lock.reset(); }));
    EXPECT_EQ(one->references.load(), 1);
  }
  {
    ArchiveLock lock(one);
    // Moving a lock gives up both the lock and the reference on the old archive and takes them on
    // the new one, so one falls to 1 and two rises to 2.
    lock.Retarget(two);
    EXPECT_EQ(lock.Get(), two);
    EXPECT_EQ(one->references.load(), 1);
    EXPECT_EQ(two->references.load(), 2);
    // The first archive is free again: this lock does not wait.
    ArchiveLock again(one);
    EXPECT_EQ(again.Get(), one);
  }
  EXPECT_EQ(two->references.load(), 1);
  {
    // A pointer that is no archive gives an empty lock instead of a failure, and that lock can
    // still be moved to a real archive. The helper then shows that it really excludes another
    // thread.
    auto none = std::make_unique<ArchiveLock>(reinterpret_cast<Archive*>(0x10));
    EXPECT_FALSE(static_cast<bool>(*none));
    none->Retarget(one);
    EXPECT_EQ(none->Get(), one);
    EXPECT_TRUE(SecondLockWaits(one, [&] { none.reset(); }));
  }
  CloseArchiveHandle(one);
  CloseArchiveHandle(two);
}

TEST_F(ArchiveRegistryTest, PerArchiveSettings) {
  Archive* archive = OpenTestArchive(0, "settings");
  uint32_t flags = 0;
  ASSERT_TRUE(ZFileGetChecksumFlags(archive, &flags));
  EXPECT_EQ(flags, 1u);
  ASSERT_TRUE(ZFileSetChecksumFlags(archive, 5));
  ASSERT_TRUE(ZFileGetChecksumFlags(archive, &flags));
  EXPECT_EQ(flags, 5u);

  // The pairs replace the archive's whole list. A count of 0 with a null array empties it again.
  const CompressionPair pairs[] = {{2, 0}, {16, 9}};
  ASSERT_TRUE(ZFileSetCompressionTypes(archive, 2, pairs));
  ASSERT_EQ(archive->compressionTypes.size(), 2u);
  EXPECT_EQ(archive->compressionTypes[1].type, 16);
  EXPECT_EQ(archive->compressionTypes[1].parameter, 9);
  ASSERT_TRUE(ZFileSetCompressionTypes(archive, 0, nullptr));
  EXPECT_TRUE(archive->compressionTypes.empty());

  int marker = 0;
  ASSERT_TRUE(ZFileSetArchiveContext(archive, &marker));
  EXPECT_EQ(archive->context, &marker);
  EXPECT_TRUE(ZFileReopenArchiveStream(archive));  // a folder archive has no stream to reopen

  Archive* unknown = reinterpret_cast<Archive*>(0x20);
  // Cleared first, so that the 6 read below comes from the refused calls.
  SetZFileLastError(0);
  EXPECT_FALSE(ZFileGetChecksumFlags(unknown, &flags));
  EXPECT_FALSE(ZFileSetChecksumFlags(unknown, 1));
  EXPECT_FALSE(ZFileSetCompressionTypes(unknown, 0, nullptr));
  EXPECT_FALSE(ZFileSetArchiveContext(unknown, nullptr));
  EXPECT_FALSE(ZFileReopenArchiveStream(unknown));
  EXPECT_EQ(ZFileGetLastError(), 6u);
  CloseArchiveHandle(archive);

  // This setting takes no archive, so it is put back to true for the tests that follow.
  EXPECT_TRUE(GetReadRetry());
  ZFileSetReadRetry(false);
  EXPECT_FALSE(GetReadRetry());
  ZFileSetReadRetry(true);
  EXPECT_EQ(GetDefaultFileFlags(), 0u);
}
