// The skin archive: opening once, the archive name's limit, look-ups by locale with the fallbacks
// to enUS, zhTW and zhCN and to the root, empty and over-long names, the data and picture
// loaders; and, in child processes (a process opens its skin once), damaged and missing archives
// and the bundle folder standing in for a missing archive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Platform/UI/Image.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "Shared/SkinHandling/VKRAdditions.h"
#include "support/InterfaceTesting.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

using QuorvaneTest::RunCommand;

namespace {

// A locale code packs its four ASCII letters with the first in the highest byte: 66 72 46 52 is
// "frFR".
constexpr uint32_t kFrFR = 0x66724652;
constexpr uint32_t kDeDE = 0x64654445;

// Each call is a new process, so it can open an archive of its own whatever this process has
// opened. The redirection puts error output into the returned text, where a sanitizer report would
// spoil the exact comparisons.
std::string Probe(const std::string& arguments, int* status = nullptr) {
  return RunCommand(std::string(QV_TEST_HELPER_DIR) + "/skin_probe " + arguments + " 2>&1", status);
}

std::string SmallPng() {
  Platform::UI::ImageRef image = Platform::UI::Image::Blank(4, 3);
  return image->EncodePNG();
}

// The archive is opened once for the whole suite, because the process keeps the first one it
// opens. The tests therefore share one SkinResMng, and a test that changes the archive name or the
// locale has to put it back before it ends.
class SkinArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new QuorvaneTest::TempDir();
    // Files that share a name hold different texts, so the text returned tells which folder
    // answered: gb.txt lies under both enGB and enUS, and hello.txt under deDE and at the root.
    ASSERT_TRUE(QuorvaneTest::MakeArchive(
        *dir / "Skin.vkr", {{"root_only.txt", "R"},
                            {"enUS\\us_only.txt", "US"},
                            {"enGB\\gb.txt", "GB"},
                            {"enUS\\gb.txt", "US for GB"},
                            {"enUS\\us_and_root.txt", "US copy"},
                            {"us_and_root.txt", "root copy"},
                            {"gb_root.txt", "root for GB"},
                            {"zhTW\\tw.txt", "TW"},
                            {"zhCN\\cn.txt", "CN"},
                            {"deDE\\hello.txt", "Hallo"},
                            {"hello.txt", "Hello"},
                            {"empty.txt", ""},
                            {"picture.png", SmallPng()}}));
    SkinResMng* skin = SkinResMng::Instance();
    // The name has to be set before Open, which is given only the folder.
    skin->SetArchiveName("Skin.vkr");
    ASSERT_TRUE(skin->Open(dir->Path().c_str()));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  // Copies the bytes into a string before freeing them, and turns a null result into a marker that
  // no file in the archive contains, so a miss cannot pass for content.
  static std::string Load(const char* name, uint32_t code) {
    uint32_t size = 0;
    uint8_t* data = SkinResMng::LoadLocalizedResource(name, code, &size);
    if (data == nullptr) return "<missing>";
    std::string text(reinterpret_cast<const char*>(data), size);
    SkinResMng::FreeResource(data);
    return text;
  }
  static QuorvaneTest::TempDir* dir;
};

QuorvaneTest::TempDir* SkinArchive::dir = nullptr;

TEST_F(SkinArchive, ResourcesAreFoundByLocaleWithTheFallbacksOfEachCode) {
  struct Case {
    const char* name;
    uint32_t code;
    const char* expected;
  };
  const Case cases[] = {
      {"root_only.txt", SkinResMng::kEnUS, "R"},  // at the root: found for every locale
      {"root_only.txt", kFrFR, "R"},
      {"root_only.txt", SkinResMng::kEnGB, "R"},
      {"us_only.txt", SkinResMng::kEnUS, "US"},
      {"us_only.txt", SkinResMng::kEnGB, "US"},          // enGB falls back to enUS
      {"us_only.txt", kFrFR, "<missing>"},               // only enGB does
      {"gb.txt", SkinResMng::kEnGB, "GB"},               // its own folder first
      {"gb_root.txt", SkinResMng::kEnGB, "root for GB"},  // neither enGB nor enUS: the root
      {"us_and_root.txt", SkinResMng::kEnUS, "US copy"},
      {"us_and_root.txt", kDeDE, "root copy"},
      {"tw.txt", SkinResMng::kEnTW, "TW"},
      {"cn.txt", SkinResMng::kEnCN, "CN"},
      {"tw.txt", SkinResMng::kEnCN, "<missing>"},
      {"hello.txt", kDeDE, "Hallo"},
      {"hello.txt", SkinResMng::kEnUS, "Hello"},
      {"empty.txt", SkinResMng::kEnUS, "<missing>"},  // an empty file counts as missing
      {"nothing.txt", SkinResMng::kEnUS, "<missing>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Load(c.name, c.code), c.expected) << c.name << " in " << SkinResMng::LocaleToText(c.code);
  }
}

TEST_F(SkinArchive, CodeZeroTakesTheCurrentLocaleAndThatZeroMeansEnUS) {
  SkinResMng::SetLocale(0u);
  EXPECT_EQ(Load("hello.txt", 0), "Hello");
  // SetLocale returns the setting it replaces, here the raw 0 stored above and not the enUS that 0
  // stands for in look-ups.
  EXPECT_EQ(SkinResMng::SetLocale("deDE"), 0u);
  EXPECT_EQ(SkinResMng::CurrentLocale(), kDeDE);
  EXPECT_EQ(Load("hello.txt", 0), "Hallo");
  EXPECT_EQ(SkinResMng::SetLocale(nullptr), kDeDE);
  EXPECT_EQ(SkinResMng::CurrentLocale(), SkinResMng::kEnUS);
  SkinResMng::SetLocale("much too long");
  EXPECT_EQ(SkinResMng::CurrentLocale(), SkinResMng::kEnUS);
  // Back to 0, so that the tests after this one find hello.txt at the root and not the German
  // copy.
  SkinResMng::SetLocale(0u);
}

TEST_F(SkinArchive, LocaleTextsAreTheLettersInOrderOnAnyHost) {
  // The letters are read from the highest byte down: 65 6E 47 42 gives "enGB". Copying the
  // integer's bytes straight from memory would give "BGne" on a little-endian host.
  EXPECT_STREQ(SkinResMng::LocaleToText(0x656E4742), "enGB");
  EXPECT_STREQ(SkinResMng::LocaleToText(SkinResMng::kEnUS), "enUS");
  EXPECT_STREQ(SkinResMng::LocaleToText(kDeDE), "deDE");
}

TEST_F(SkinArchive, NamesOfTwoThousandCharactersAreCutOrRefusedNeverOverrun) {
  const std::string longName(2000, 'a');
  SkinResMng* skin = SkinResMng::Instance();
  // Held as a string of its own, so the old name survives whatever the SetArchiveName calls below
  // do to the text behind the returned pointer.
  const std::string kept = skin->ArchiveName();
  skin->SetArchiveName(longName.c_str());
  // Of the 2000 characters 1023 are kept, which makes 1024 bytes with the terminating zero.
  EXPECT_EQ(std::string(skin->ArchiveName()), std::string(1023, 'a'));
  // Null and the empty string both bring back the default name; neither leaves the long name in
  // place.
  skin->SetArchiveName(nullptr);
  EXPECT_STREQ(skin->ArchiveName(), "QVskin.vkr");
  skin->SetArchiveName("");
  EXPECT_STREQ(skin->ArchiveName(), "QVskin.vkr");
  skin->SetArchiveName(kept.c_str());
  // A resource name too long for a path is missing, in every locale.
  EXPECT_EQ(Load((longName + ".png").c_str(), SkinResMng::kEnGB), "<missing>");
  EXPECT_EQ(Load(nullptr, SkinResMng::kEnUS), "<missing>");
  EXPECT_FALSE(VKRAdditions::imageNamed(longName));
}

TEST_F(SkinArchive, ASecondOpenDoesNotReopen) {
  SkinResMng* skin = SkinResMng::Instance();
  EXPECT_EQ(SkinResMng::Instance(), skin);
  const std::string path = skin->ArchivePath();
  skin->SetArchiveName("Other.vkr");
  // Succeeds although the folder does not exist, because an archive is already open; the path and
  // the look-up below show that the first one still serves.
  EXPECT_TRUE(skin->Open("/nonexistent"));
  EXPECT_EQ(skin->ArchivePath(), path);
  EXPECT_EQ(Load("hello.txt", SkinResMng::kEnUS), "Hello");
  // The new name was stored even though no archive was opened under it, so it has to be put back
  // for the other tests.
  skin->SetArchiveName("Skin.vkr");
}

TEST_F(SkinArchive, TheLoadersGiveBytesAndPicturesOrNothing) {
  const auto bytes = VKRAdditions::qvdataWithContentsOfFile("hello.txt");
  ASSERT_TRUE(bytes);
  // Built from the vector's own range, so a terminating zero counted among the bytes would make
  // the comparison fail.
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "Hello");
  EXPECT_FALSE(VKRAdditions::qvdataWithContentsOfFile("nothing.txt"));
  const Platform::UI::ImageRef picture = VKRAdditions::imageNamed("picture.png", false);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->PixelWidth(), 4);
  EXPECT_FALSE(VKRAdditions::imageNamed("hello.txt"));  // bytes that are no picture
  EXPECT_FALSE(VKRAdditions::imageNamed("nothing.png"));
}

TEST(SkinArchiveOpening, DamagedOrMissingArchivesFailCleanly) {
  QuorvaneTest::TempDir dir;
  ASSERT_TRUE(QuorvaneTest::MakeArchive(dir / "Good.vkr", {{"a.txt", "alpha"}}));
  const std::string good = QuorvaneTest::ReadWholeFile(dir / "Good.vkr");
  QuorvaneTest::WriteWholeFile(dir / "Noise.vkr", std::string(5000, '\x5a'));
  QuorvaneTest::WriteWholeFile(dir / "Cut.vkr", good.substr(0, 40));
  std::string damaged = good;
  // Changes one byte in seven from offset 32 on and leaves the first 32 bytes intact, so this file
  // fails later than the noise does, if it fails at all. XOR with a non-zero value changes each
  // byte it touches.
  for (size_t i = 32; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(damaged[i] ^ 0xA5);
  QuorvaneTest::WriteWholeFile(dir / "Damaged.vkr", damaged);
  int status = -1;
  // The good archive goes first, to show that the probe and the folder work before failures are
  // judged; 5 is the length of "alpha".
  EXPECT_EQ(Probe(dir.Path() + " Good.vkr enUS a.txt", &status), "open 1\na.txt 5\n");
  EXPECT_EQ(status, 0);
  for (const char* name : {"Noise.vkr", "Cut.vkr", "Damaged.vkr"}) {
    const std::string out = Probe(dir.Path() + " " + name + " enUS a.txt", &status);
    // The probe returns 0 whether or not the archive opens, so any other status here means that it
    // did not run to its end.
    EXPECT_EQ(status, 0) << name << ": " << out;  // no crash, no sanitizer report
    // A clear answer either way: the archive does not open, or a look-up answers.
    EXPECT_TRUE(out == "open 0\na.txt missing\n" || out.rfind("open 1\na.txt ", 0) == 0) << name << ": " << out;
  }
}

TEST(SkinArchiveOpening, WithoutTheArchiveFileTheBundleFolderStandsInForIt) {
  // A bundle laid out as an application's: X.app/Contents/MacOS/<program>, resources beside it.
  QuorvaneTest::TempDir dir;
  const std::filesystem::path bundle = std::filesystem::path(dir.Path()) / "Skinned.app";
  std::filesystem::create_directories(bundle / "Contents" / "MacOS");
  std::filesystem::create_directories(bundle / "enUS");
  // The program is copied so that it runs from inside Skinned.app and its own path leads to the
  // bundle.
  std::filesystem::copy_file(std::string(QV_TEST_HELPER_DIR) + "/skin_probe", bundle / "Contents" / "MacOS" / "skin_probe");
  // The loose file lies in the bundle's top folder, beside Contents, and not in the
  // Contents/Resources folder passed to the probe, which is never created.
  QuorvaneTest::WriteWholeFile((bundle / "enUS" / "hello.txt").string(), "loose");
  int status = -1;
  const std::string out = RunCommand((bundle / "Contents" / "MacOS" / "skin_probe").string() + " " +
                                         (bundle / "Contents" / "Resources").string() + " Missing.vkr enUS hello.txt other.txt 2>&1",
                                     &status);
  EXPECT_EQ(status, 0);
  // Opening succeeds without an archive file, 5 is the length of "loose", and a name absent from
  // the folder is still reported missing.
  EXPECT_EQ(out, "open 1\nhello.txt 5\nother.txt missing\n");
}

}  // namespace
