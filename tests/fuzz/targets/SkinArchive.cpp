#include <string>
#include <vector>

#include "Platform/UI/Image.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "Shared/SkinHandling/VKRAdditions.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"
#include "support/ZFileArchives.h"

namespace QuorvaneFuzz {

namespace {

// Where each part of the input goes in the skin archive: one picture under several locales, so
// that the lookup order decides which bytes come back.
constexpr const char* kPlaces[] = {"enUS/button.png", "button.png", "deDE/button.png", "zhTW/back.bmp",
                                   "back.bmp",        "enGB/logo.png", "zhCN/logo.png", "logo.png"};
constexpr const char* kNames[] = {"button.png", "back.bmp", "logo.png", "missing.png"};
constexpr const char* kLocales[] = {"enUS", "enGB", "enTW", "enCN", "deDE", "zhTW", "frFR", "xx"};

}  // namespace

int SkinArchiveRead(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* locale = kLocales[data[0] % std::size(kLocales)];
  const std::vector<std::string_view> parts = SplitParts(data + 1, size - 1);
  std::vector<QuorvaneTest::ArchiveFile> files;
  // An empty part leaves its place out: an empty file counts as missing without a fallback.
  for (size_t i = 0; i < parts.size() && i < std::size(kPlaces); ++i)
    if (!parts[i].empty()) files.push_back({kPlaces[i], std::string(parts[i])});
  if (!QuorvaneTest::MakeArchive(ScratchPath("QVskin.vkr"), files)) return 0;

  SkinResMng* skin = SkinResMng::Instance();
  skin->Close();
  skin->SetArchiveName(nullptr);
  QV_FUZZ_CHECK(skin->Open(ScratchFolder().c_str()));
  SkinResMng::SetLocale(locale);
  const std::string current = SkinResMng::LocaleToText(SkinResMng::CurrentLocale());
  QV_FUZZ_CHECK(current == (std::string(locale).size() == 4 ? locale : "enUS"));

  for (const char* name : kNames) {
    // What the archive holds for the name, in the order the lookup promises.
    std::string expected;
    const std::string second = current == "enGB" ? "enUS" : current == "enTW" ? "zhTW" : current == "enCN" ? "zhCN" : "";
    for (const std::string& place : {current + "/" + name, second.empty() ? std::string() : second + "/" + name,
                                     std::string(name)}) {
      for (const QuorvaneTest::ArchiveFile& file : files) {
        if (expected.empty() && !place.empty() && file.name == place) expected = file.contents;
      }
      if (!expected.empty()) break;
    }
    const std::optional<std::vector<uint8_t>> bytes = VKRAdditions::qvdataWithContentsOfFile(name);
    QV_FUZZ_CHECK(bytes.has_value() == !expected.empty());
    if (bytes) QV_FUZZ_CHECK(std::string(bytes->begin(), bytes->end()) == expected);
    const Platform::UI::ImageRef image = VKRAdditions::imageNamed(name);
    if (image != nullptr) {
      QV_FUZZ_CHECK(bytes.has_value());
      QV_FUZZ_CHECK(image->PixelWidth() >= 1 && image->PixelWidth() <= Platform::UI::Image::kMaxSide);
      QV_FUZZ_CHECK(image->PixelHeight() >= 1 && image->PixelHeight() <= Platform::UI::Image::kMaxSide);
      QV_FUZZ_CHECK(int64_t{image->PixelWidth()} * image->PixelHeight() <= Platform::UI::Image::kMaxPixels);
    }
  }
  skin->Close();
  return 0;
}

}  // namespace QuorvaneFuzz
