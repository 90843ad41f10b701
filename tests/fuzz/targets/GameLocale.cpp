/*
 * Lays out a game folder in the scratch folder from the input, then checks the locale and version
 * text detected there. Byte 0 chooses which files exist, and the separated parts after it supply
 * their contents.
 */
#include <string>

#include "Downloader/ServerConfig.h"
#include "Downloader/StringTable.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"
#include "support/ZFileArchives.h"

namespace QuorvaneFuzz {

using namespace Downloader;

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

int GameLocaleDetect(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::vector<std::string_view> parts = SplitParts(data + 1, size - 1);
  // A part the input lacks reads as empty text, so a chosen file is still written.
  const auto part = [&](size_t i) { return i < parts.size() ? std::string(parts[i]) : std::string(); };
  // The working folder is the scratch folder: the game's files go where the detection looks.
  if ((flags & 1) != 0) {
    // Written first so that the Data folder exists when the archive is made in it.
    QV_FUZZ_CHECK(WriteScratchFile(ScratchPath("Data/.keep"), ""));
    QV_FUZZ_CHECK(QuorvaneTest::MakeArchive(ScratchPath("Data/interface.VKR"), {{"kor.ini", part(0)}}));
  }
  if ((flags & 2) != 0) QV_FUZZ_CHECK(WriteScratchFile(ScratchPath("CFG/Config.cfg"), part(1)));
  if ((flags & 4) != 0) QV_FUZZ_CHECK(WriteScratchFile(ScratchPath("Kor.mfil"), ""));
  // The remainder equal to the language count means that no locale archive is written.
  const int archived = (flags >> 3) % (kStringLanguageCount + 1);
  if (archived < kStringLanguageCount) {
    const std::string code = kStringLanguages[archived];
    QV_FUZZ_CHECK(WriteScratchFile(ScratchPath("Data/" + code + "/locale-" + code + ".VKR"), ""));
  }
  // Tests the part count itself: an empty third part still writes an empty property list, an
  // absent one writes none.
  if (parts.size() > 2) QV_FUZZ_CHECK(WriteScratchFile(ScratchPath("Korrath Realms.app/Contents/Info.plist"), part(2)));

  // A locale becomes part of paths and URLs: two or four letters, nothing else.
  const Quorvane::STL::String locale = DetectGameLocale();
  QV_FUZZ_CHECK(locale.size() == 2 || locale.size() == 4);
  for (char c : locale) QV_FUZZ_CHECK(IsLetter(c));

  Quorvane::STL::String version;
  if (GetGameVersionText(&version, ScratchPath("Korrath Realms.app").c_str())) {
    QV_FUZZ_CHECK(!version.empty() && version.size() < 32);
    for (char c : version) QV_FUZZ_CHECK((c >= '0' && c <= '9') || c == '.' || c == '-');
  }
  return 0;
}

}  // namespace QuorvaneFuzz
