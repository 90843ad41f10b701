/*
 * Follows requests through the stack of file layers: how the first request builds it, what a
 * pushed layer inherits from the one below, and what remains after shutdown. Tests that need an
 * untouched or destroyed stack run in a death-test child, whose exit code is 0 on success or the
 * number of the check that failed. The other tests run in the parent process, or start a helper
 * program whose output they compare. CountingLayer records the request codes that reach it, which
 * shows whether a call got as far as the layers at all.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "support/CountingLayer.h"
#include "support/ErrorProbe.h"
#include "support/TempDir.h"

namespace File = Quorvane::File;
using File::FileStackLayer;
using File::FileStackRequest;

namespace {

// The child processes of these death tests start with an untouched stack.
TEST(FileStackDeathTest, FirstRequestBuildsPosixOverDefault) {
  // The order matters: the lazy layer is on top just until GetRootLength sends the first request.
  // The expected 14 is the length of "/Volumes/Disk/", trailing separator included.
  EXPECT_EXIT(
      {
        if (File::TopLayer() != &File::FileStack_LazyInit) std::_Exit(1);
        if (File::GetRootLength("/Volumes/Disk/a") != 14) std::_Exit(2);  // answered by the POSIX layer
        const FileStackLayer* top = File::TopLayer();
        if (top->identity != &File::FileStack_Posix || top->below == nullptr) std::_Exit(3);
        if (top->below->identity != &File::FileStack_Default || top->below->below != nullptr) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The request that triggers building must still pass the early layer exactly once, and the POSIX
// layer must end up beneath it.
TEST(FileStackDeathTest, LayerPushedBeforeTheFirstRequestSurvives) {
  EXPECT_EXIT(
      {
        QuorvaneTest::CountingLayer::Install();
        if (File::Exists("/") != File::kKindDirectory) std::_Exit(1);
        if (QuorvaneTest::CountingLayer::Count(File::kOpExists) != 1) std::_Exit(2);
        if (File::TopLayer()->below->identity != &File::FileStack_Posix) std::_Exit(3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

bool AnswerMagic(FileStackLayer* self, FileStackRequest* request) {
  // strcmp must not be given null. The answer is written through request->info, so this handler
  // suits requests that carry one; the test installs it for Exists alone.
  if (request->path != nullptr && std::strcmp(request->path, "magic") == 0) {
    request->info->kind = File::kKindDirectory;
    return true;
  }
  return File::PassDown(self, request);
}

// The table sets one handler and leaves the rest null. After the push those slots must hold the
// POSIX layer's pointers, while the copy taken beforehand proves that the POSIX layer itself was
// not changed.
TEST(FileStackDeathTest, NullHandlersComeFromTheLayerBelow) {
  EXPECT_EXIT(
      {
        File::Exists("/");
        const FileStackLayer* posix = File::TopLayer();
        FileStackLayer before = *posix;
        FileStackLayer table = {};
        table.identity = &table;
        table.handlers[File::HandlerIndex(File::kOpExists)] = AnswerMagic;
        File::PushLayer(&table);
        const FileStackLayer* top = File::TopLayer();
        if (top->below != posix || top->identity != &table) std::_Exit(1);
        for (int i = 0; i < File::kLayerHandlerCount; ++i) {
          const bool own = i == File::HandlerIndex(File::kOpExists);
          if (top->handlers[i] != (own ? AnswerMagic : posix->handlers[i])) std::_Exit(2);
          if (posix->handlers[i] != before.handlers[i]) std::_Exit(3);
        }
        if (File::Exists("magic") != File::kKindDirectory || File::Exists("/") != File::kKindDirectory) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The odd pointer is a marker that is compared and never dereferenced: a failing Open must leave
// it as it was. Last error is zeroed first, so the later check shows that these failures set none.
TEST(FileStackDeathTest, AfterShutdownEveryCallFailsAtOnce) {
  EXPECT_EXIT(
      {
        File::Exists("/");
        File::ShutdownStack();
        if (File::TopLayer() != nullptr) std::_Exit(1);
        Quorvane::Debug::SetLastError(0);
        auto* untouched = reinterpret_cast<File::StreamRecord*>(0x1234);
        File::StreamRecord* out = untouched;
        if (File::Open("/dev/null", File::OpenRead, &out) || out != untouched) std::_Exit(2);
        if (File::Exists("/") != 0 || File::GetFreeSpace("/") != 0 || File::CreateDirectory("/tmp", false)) std::_Exit(3);
        if (Quorvane::Debug::GetLastError() != 0) std::_Exit(4);
        QuorvaneTest::CountingLayer::Install();  // a push finds no stack
        if (File::TopLayer() != nullptr) std::_Exit(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The text comes from the helper's Shutdown handler, and status 0 means that its Exists request
// found a folder.
TEST(FileStack, TornDownAtExitByTheModuleRegistry) {
  int status = -1;
  EXPECT_EQ(QuorvaneTest::RunCommand(QV_TEST_HELPER_DIR "/file_stack_exit", &status), "stack shut down\n");
  EXPECT_EQ(status, 0);
}

TEST(FileStack, ReservedAndUnknownCodesFail) {
  QuorvaneTest::ClearErrors();
  FileStackRequest reserved;
  reserved.code = File::kOpReserved;
  EXPECT_FALSE(File::SendToTop(&reserved));
  EXPECT_EQ(Quorvane::Debug::GetLastError(), 9);
  for (uint32_t code : {0u, 4u, 7u, 10u, 124u, 0xFFFFFFF8u}) {
    FileStackRequest request;
    request.code = code;
    EXPECT_FALSE(File::SendToTop(&request)) << code;
  }
}

// The final Exists keeps the zero count meaningful: it proves that the counting layer is in place
// and would have seen a request.
TEST(FileStack, NullPathExistsReachesNoLayer) {
  QuorvaneTest::CountingLayer::Reset();
  EXPECT_EQ(File::Exists(nullptr), 0);
  EXPECT_FALSE(File::IsPlainFile(nullptr));
  EXPECT_FALSE(File::IsDirectory(nullptr));
  EXPECT_EQ(QuorvaneTest::CountingLayer::Codes().size(), 0u);
  EXPECT_EQ(File::Exists("/"), File::kKindDirectory);
  EXPECT_EQ(QuorvaneTest::CountingLayer::Count(File::kOpExists), 1);
}

}  // namespace
