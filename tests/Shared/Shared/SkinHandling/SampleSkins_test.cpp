// The sample skins the build draws: each archive holds every picture the applications load from
// it, each decodes, the four states of a button differ, the German folder holds its own words,
// the sizes the message box and the progress bar are laid out for hold, and the installer's
// status icons lie beside the archives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/UI/Image.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Vakra/ZFile.h"
#include "support/InterfaceTesting.h"

using Platform::UI::Image;
using Platform::UI::ImageRef;

namespace {

class SampleSkin {
 public:
  explicit SampleSkin(const std::string& name) {
    const std::string path = std::string(QV_SKIN_DIR) + "/" + name;
    EXPECT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0, &archive_)) << path;
  }
  ~SampleSkin() {
    if (archive_ != nullptr) ZFileCloseArchive(archive_);
  }
  ImageRef Picture(const std::string& name) const {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (archive_ == nullptr || !ZFileLoadFile(archive_, name.c_str(), &data, &size, 0, 0)) return nullptr;
    ImageRef image = Image::FromData(data, size);
    Quorvane::Memory::FreeBool(data);
    return image;
  }

 private:
  Quorvane::Vakra::Archive* archive_ = nullptr;
};

void ExpectButtonSet(const SampleSkin& skin, const std::string& base, const char* idle = "_off") {
  std::vector<ImageRef> states;
  for (std::string suffix : {std::string(idle), std::string("_over"), std::string("_down"), std::string("_disabled")}) {
    ImageRef picture = skin.Picture(base + suffix + ".png");
    ASSERT_TRUE(picture) << base + suffix;
    states.push_back(picture);
  }
  // Each state is a picture of its own: the centre of the body differs from every other state.
  for (size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(states[i]->PixelWidth(), states[0]->PixelWidth()) << base;
    for (size_t j = i + 1; j < states.size(); ++j) {
      const auto a = states[i]->PixelAt(4, states[i]->PixelHeight() / 2), b = states[j]->PixelAt(4, states[j]->PixelHeight() / 2);
      EXPECT_FALSE(QuorvaneTest::Near(a, b, 0.02)) << base << " states " << i << " and " << j;
    }
  }
}

TEST(SampleSkins, TheInstallersSkinHoldsItsPictures) {
  QuorvaneTest::HeadlessApp();
  SampleSkin skin("SkinUpdater.vkr");
  for (const char* set : {"btn_ok", "btn_cancel", "btn_repair"}) ExpectButtonSet(skin, set);
  for (const char* name : {"main_backgnd.png", "main_backgnd_patchnote.png", "pref_backgnd.png",
                           "progressbar.png", "progressbar_empty.png"}) {
    EXPECT_TRUE(skin.Picture(name)) << name;
  }
  ImageRef bar = skin.Picture("progressbar.png");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->PixelWidth(), 300);
  // Lit in the middle of the full picture, dark in the empty one.
  const auto lit = bar->PixelAt(150, bar->PixelHeight() / 2);
  const auto dark = skin.Picture("progressbar_empty.png")->PixelAt(150, bar->PixelHeight() / 2);
  EXPECT_GT(lit.green, dark.green + 0.2);
  // The installer titles its buttons itself: one picture set for every language.
  EXPECT_EQ(skin.Picture("btn_ok_off.png")->PixelWidth(), 110);
  EXPECT_FALSE(skin.Picture("deDE/btn_cancel_off.png"));
}

TEST(SampleSkins, TheInstallersStatusIconsLieBesideTheSkins) {
  QuorvaneTest::HeadlessApp();
  std::vector<ImageRef> icons;
  for (const char* name : {"Error", "Warning", "Message"}) {
    ImageRef icon = Image::FromFile(std::string(QV_SKIN_DIR) + "/Installer/" + name + ".png");
    ASSERT_TRUE(icon) << name;
    EXPECT_EQ(icon->PixelWidth(), 16);
    icons.push_back(icon);
  }
  // Red, yellow and blue at the middle of the left half.
  const auto at = [](const ImageRef& icon) { return icon->PixelAt(4, 9); };
  EXPECT_GT(at(icons[0]).red, at(icons[0]).blue + 0.4);
  EXPECT_GT(at(icons[1]).green, at(icons[1]).blue + 0.4);
  EXPECT_GT(at(icons[2]).blue, at(icons[2]).red + 0.4);
}

TEST(SampleSkins, TheDownloadersSkinHoldsItsPicturesAndTheMessageBoxSizes) {
  QuorvaneTest::HeadlessApp();
  SampleSkin skin("SkinDownloader.vkr");
  for (const char* set : {"btn_ok", "btn_cancel", "btn_yes", "btn_no", "btn_finished", "btn_defaults", "btn_agree",
                          "btn_disagree"}) {
    ExpectButtonSet(skin, set);
  }
  ExpectButtonSet(skin, "btn_install", "_normal");
  for (const char* name : {"main_backgnd.png", "conninfo_backgnd.png", "log_backgnd.png", "pref_backgnd.png",
                           "progressbar.png", "progressbar_empty.png", "webpane_quor.png", "icon_exclamation.png",
                           "icon_question.png", "messagebox_bg.jpg"}) {
    EXPECT_TRUE(skin.Picture(name)) << name;
  }
  EXPECT_EQ(skin.Picture("btn_ok_off.png")->PixelWidth(), 80);
  EXPECT_EQ(skin.Picture("btn_yes_off.png")->PixelWidth(), 80);
  EXPECT_EQ(skin.Picture("btn_no_off.png")->PixelWidth(), 70);
  const ImageRef box = skin.Picture("messagebox_bg.jpg");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->PixelWidth(), 400);
  // The main window's splash area (22, height - 324, 550, 300) lies inside its background.
  EXPECT_GE(skin.Picture("main_backgnd.png")->PixelWidth(), 572);
  // German words on the German buttons: a picture of its own.
  const ImageRef yes = skin.Picture("btn_yes_off.png"), ja = skin.Picture("deDE/btn_yes_off.png");
  ASSERT_TRUE(ja);
  EXPECT_NE(yes->EncodePNG(), ja->EncodePNG());
  EXPECT_FALSE(skin.Picture("deDE/btn_ok_off.png"));  // "OK" is the same word: the root's serves
}

}  // namespace
