#include "Quorvane/Sys/Using.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Sys/Memory.h"
#include "support/TempDir.h"

namespace Using = Quorvane::Using;

namespace {

// Shutdowns append their module's letter here, so a test can check the order.
std::string shutdowns;

void ShutdownA() { shutdowns += 'A'; }
void ShutdownB() { shutdowns += 'B'; }
void ShutdownC() { shutdowns += 'C'; }

}  // namespace

TEST(Using, CoreModulesAreRegisteredStatically) {
  // A module's registration comes with its code: using the allocator links it in.
  Quorvane::Memory::Free(Quorvane::Memory::AllocateBytes(1));
  const Using::ModuleRecord* memory = Using::FindOrCreateModule("Quorvane::Memory");
  // Held by its own registration and by the global use, which also needs the file module.
  EXPECT_GE(memory->useCount, 2);
  EXPECT_STREQ(memory->name, "Quorvane::Memory");
  EXPECT_NE(memory->shutdown, nullptr);
  EXPECT_GE(Using::FindOrCreateModule("Quorvane::File")->useCount, 1);
  const Using::ModuleRecord* global = Using::FindOrCreateModule("Quorvane::Using::GlobalUse");
  EXPECT_EQ(global->dependencyCount, 2);
}

TEST(Using, CollidingNamesAreOneModule) {
  // These two names have the same registry hash.
  Using::ModuleRecord* first = Using::Acquire("Collide::eCCn");
  Using::ModuleRecord* second = Using::Acquire("Collide::y2aa");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->useCount, 2);
  EXPECT_STREQ(first->name, "Collide::eCCn");
  Using::Release("Collide::y2aa");
  Using::Release("Collide::eCCn");
  EXPECT_EQ(first->shutdown, nullptr);
}

TEST(Using, RepeatedDependencyCountsOnce) {
  Using::Acquire("Twice::A");
  Using::AddDependency("Twice::A", "Twice::B");
  Using::AddDependency("Twice::A", "Twice::B");
  const Using::ModuleRecord* a = Using::FindOrCreateModule("Twice::A");
  const Using::ModuleRecord* b = Using::FindOrCreateModule("Twice::B");
  EXPECT_LT(a->id, b->id);
  EXPECT_EQ(b->useCount, 1);
  EXPECT_EQ(a->dependencyCount, 1);
  Using::Release("Twice::A");
  EXPECT_EQ(b->useCount, 0);
  EXPECT_EQ(b->shutdown, nullptr);
}

TEST(Using, ReleaseOfAnUnknownNameShutsItDownAtOnce) {
  Using::Release("Unknown::X");
  const Using::ModuleRecord* record = Using::FindOrCreateModule("Unknown::X");
  EXPECT_EQ(record->useCount, -1);
  EXPECT_EQ(record->shutdown, nullptr);
}

TEST(Using, ChainShutsDownInDependencyOrder) {
  shutdowns.clear();
  Using::ModuleRegistration c("Chain::C", ShutdownC);
  Using::ModuleRegistration b("Chain::B", ShutdownB);
  Using::AddDependency("Chain::B", "Chain::C");
  {
    Using::ModuleRegistration a("Chain::A", ShutdownA);
    Using::AddDependency("Chain::A", "Chain::B");
    Using::Release("Chain::C");  // what the holders c and b would do: nothing visible yet
    Using::Release("Chain::B");
    EXPECT_EQ(shutdowns, "");
  }  // releasing A runs all three, in order, within this one release
  EXPECT_EQ(shutdowns, "ABC");
  Using::Acquire("Chain::B");  // balance the holders' own releases at the end of the test
  Using::Acquire("Chain::C");
}

namespace {
void NestedShutdownA() {
  shutdowns += 'A';
  Using::Release("Nested::B");
}
}  // namespace

TEST(Using, ShutdownThatReleasesAnotherModuleCompletesBoth) {
  shutdowns.clear();
  Using::Acquire("Nested::A");
  Using::SetShutdownFunction("Nested::A", NestedShutdownA);
  Using::Acquire("Nested::B");
  Using::SetShutdownFunction("Nested::B", ShutdownB);
  Using::Release("Nested::A");
  EXPECT_EQ(shutdowns, "AB");
}

TEST(Using, ReacquiredModuleKeepsItsRecord) {
  shutdowns.clear();
  Using::ModuleRecord* first = Using::Acquire("Again::M");
  Using::SetShutdownFunction("Again::M", ShutdownA);
  const int16_t id = first->id;
  Using::Release("Again::M");
  EXPECT_EQ(shutdowns, "A");
  Using::ModuleRecord* second = Using::Acquire("Again::M");
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->id, id);
  EXPECT_EQ(second->useCount, 1);
  Using::Release("Again::M");
  EXPECT_EQ(shutdowns, "A");  // no shutdown function was set again
  Using::SetShutdownFunction("Again::M", ShutdownB);
  Using::ShutdownUnusedModules();
  EXPECT_EQ(shutdowns, "AB");
}

TEST(Using, ScopedUsesHoldTheModule) {
  shutdowns.clear();
  {
    Using::ScopedUse use("Scoped::M");
    Using::SetShutdownFunction("Scoped::M", ShutdownC);
    Using::ScopedUse copy(use);
    EXPECT_EQ(Using::FindOrCreateModule("Scoped::M")->useCount, 2);
    {
      Using::GlobalUse global;
    }
    EXPECT_EQ(shutdowns, "");
  }
  EXPECT_EQ(shutdowns, "C");

  const int16_t tlsUses = Using::FindOrCreateModule("Quorvane::ThreadLocalStorage")->useCount;
  {
    Using::RegisterModuleNeedingTls registration("Scoped::NeedsTls", ShutdownA);
    EXPECT_EQ(Using::FindOrCreateModule("Scoped::NeedsTls")->dependencyCount, 2);
    EXPECT_EQ(Using::FindOrCreateModule("Quorvane::ThreadLocalStorage")->useCount, tlsUses + 1);
  }
  EXPECT_EQ(shutdowns, "CA");
  EXPECT_EQ(Using::FindOrCreateModule("Quorvane::ThreadLocalStorage")->useCount, tlsUses);
}

TEST(Using, ConcurrentUsesKeepCountsExact) {
  shutdowns.clear();
  Using::ModuleRegistration holder("Threads::M", ShutdownA);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        Using::Acquire("Threads::M");
        Using::AddDependency("Threads::M", "Quorvane::Memory");
        Using::Release("Threads::M");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Using::FindOrCreateModule("Threads::M")->useCount, 1);
  EXPECT_EQ(shutdowns, "");
}

TEST(Using, StaticRegistrationsShutDownInDependencyOrderAtExit) {
  int status = -1;
  const std::string output = QuorvaneTest::RunCommand(QV_TEST_HELPER_DIR "/using_exit_order", &status);
  EXPECT_EQ(status, 0);
  // Released in reverse step order: the log goes with its own registration; the files and
  // memory modules outlive their registrations until the archive module that needs them goes.
  EXPECT_EQ(output, "ordered exit: log archive files memory ");
}

TEST(UsingDeathTest, LimitsStayInsideTheTables) {
  EXPECT_EXIT(
      {
        std::string name(200, 'n');
        for (int i = 0; i < 40; ++i) {
          name[0] = static_cast<char>('A' + i);
          Using::Acquire(name.c_str());
        }
        for (int i = 0; i < 200; ++i) {
          Using::AddDependency(("Many::" + std::to_string(i % 5)).c_str(), ("Many::" + std::to_string(i % 7)).c_str());
        }
        Using::Release("One more");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "more than 32 module names");
}
