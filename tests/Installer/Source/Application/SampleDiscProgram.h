// Tests of the installer program on the sample disc: the disc is made once for the suite (the
// tests skip, saying why, when a tool it needs is missing); each test has a home for the process,
// a game folder and a message log of its own.
#pragma once

#include <gtest/gtest.h>

#include "InstallerProcess.h"
#include "Quorvane/Sys/Using.h"
#include "Sample/SampleMedia.h"
#include "support/TempDir.h"

class SampleDiscProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"oggenc", "oggdec", "bsdiff", "bspatch", "objcopy"}) {
      if (!QuorvaneTest::HaveTool(tool)) return;
    }
    Quorvane::Using::GlobalUse use;
    disc = new QuorvaneTest::TempDir;
    sample = new QuorvaneSample::SampleMedia;
    InstallerProcess::fs::create_directories(*disc / "Media");
    if (!QuorvaneSample::BuildSampleMedia(*disc / "Media", sample)) {
      delete sample;
      sample = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete sample;
    sample = nullptr;
    delete disc;
    disc = nullptr;
  }
  void SetUp() override {
    if (sample == nullptr) GTEST_SKIP() << "the sample media could not be made (a tool missing?)";
    home.root = temp / "Home";
    home.Make();
    game = temp / "Game";
    messages = temp / "messages.log";
    InstallerProcess::fs::create_directories(game);
  }

  inline static QuorvaneTest::TempDir* disc = nullptr;
  inline static QuorvaneSample::SampleMedia* sample = nullptr;
  QuorvaneTest::TempDir temp;
  InstallerProcess::Home home;
  std::string game;
  std::string messages;
};
