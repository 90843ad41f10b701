/*
 * Builds the lists of components to look for in two products, each with its candidate locations in
 * order of preference. Build picks the product by index, and the blueprints it creates belong to
 * the list, which deletes them at the end. Locations are written as paths that go with a product's
 * registry key. The second product first looks at the disk for its newest "Base<N>" folder,
 * because some blueprints and locators exist only when there is one.
 */
#include "Shared/Version/ComponentBlueprints.h"

#include <algorithm>

#include "Shared/Version/CaselessPattern.h"
#include "PathText.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"
#include "Shared/Version/RegistryPathLocator.h"

namespace Version {
namespace {

using Text = Quorvane::STL::String;

const RegistryKey& PrimaryKey() {
  static const RegistryKey key(kRegistryKindUser, "Korrath Realms", "InstallPath");
  return key;
}

const RegistryKey& SecondaryKey() {
  static const RegistryKey key(kRegistryKindMachine, "Valdrune II Retail", "InstallPath");
  return key;
}

// The locator comes from new and must go straight to a blueprint, which takes ownership. The same
// holds for Secondary.
ComponentLocator* Primary(const Text& path, int32_t decodeType) {
  return new RegistryPathLocator(PrimaryKey(), kRegistryKindMachine, path.c_str(), decodeType, 0);
}

ComponentLocator* Secondary(const Text& path, int32_t decodeType) {
  return new RegistryPathLocator(SecondaryKey(), path.c_str(), decodeType, 0);
}

const Tag& MacTag() {
  static const Tag tag("Mac");
  return tag;
}

const Tag& SinglePlayerTag() {
  static const Tag tag("1Plr");
  return tag;
}

// Formats that use fewer than three texts leave the rest as "", which printf-style formatting
// ignores. "Data/%s/locale-%s.VKR" with "deDE" twice gives "Data/deDE/locale-deDE.VKR".
Text Formatted(const char* format, const char* a, const char* b = "", const char* c = "") {
  char buffer[1024];
  Quorvane::String::Format(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

// Appends to the caller's storage and returns that same vector. The callers hold the result in a
// function-local static, so the filling runs once and later calls do not add the codes again.
const Quorvane::STL::Vector<Tag>& MakeTags(std::initializer_list<const char*> codes,
                                           Quorvane::STL::Vector<Tag>& storage) {
  for (const char* code : codes) storage.emplace_back(code);
  return storage;
}

// The directory walk's collector of "Base<N>" folders that hold "VS2.app".
struct BaseCollector {
  const CaselessPattern* pattern;
  Quorvane::STL::Vector<int32_t> numbers;
};

// Called for each entry of the "Versions" folder, with the collector passed through the entry's
// context. It returns true for skipped entries as well as collected ones.
bool CollectBaseVersion(const Quorvane::File::EnumEntry* entry) {
  auto* collector = static_cast<BaseCollector*>(entry->context);
  if (!entry->isDirectory || entry->name == nullptr) return true;
  int32_t numbers[2] = {0, 0};
  bool set[2];
  // A folder named just "Base" matches the pattern, but its number group is unset, so it is
  // dropped here; "Base0" falls to the next test.
  if (!collector->pattern->Match(entry->name, numbers, set) || !set[0]) return true;
  const int32_t number = numbers[0];
  if (number <= 0) return true;
  Text folder;
  Text app;
  if (!JoinPathText(entry->directory, entry->name, folder) || !JoinPathText(folder.c_str(), "VS2.app", app)) {
    return true;
  }
  // A numbered folder counts only when it holds the application, so a higher number without
  // "VS2.app" cannot hide a complete lower one.
  if (Quorvane::File::Exists(app.c_str()) != Quorvane::File::kKindMissing) {
    collector->numbers.push_back(number);
  }
  return true;
}

}  // namespace

const Quorvane::STL::Vector<Tag>& GetPrimaryProductCodes() {
  static Quorvane::STL::Vector<Tag> storage;
  static const auto& codes = MakeTags({"Kor", "KorT", "KorB"}, storage);
  return codes;
}

const Quorvane::STL::Vector<Tag>& GetSecondaryProductCodes() {
  static Quorvane::STL::Vector<Tag> storage;
  static const auto& codes = MakeTags({"Y2", "Y2B"}, storage);
  return codes;
}

const Quorvane::STL::Vector<Tag>& GetPrimaryLocales() {
  static Quorvane::STL::Vector<Tag> storage;
  static const auto& codes =
      MakeTags({"enUS", "enGB", "esMX", "esES", "frFR", "deDE", "ruRU", "koKR", "zhCN", "zhTW"}, storage);
  return codes;
}

const Quorvane::STL::Vector<Tag>& GetSecondaryLocales() {
  static Quorvane::STL::Vector<Tag> storage;
  static const auto& codes = MakeTags({"enUS", "enGB", "esMX", "ptBR", "esES", "frFR", "deDE", "itIT", "jaJP",
                                       "plPL", "ruRU", "koKR", "zhCN", "zhTW"},
                                      storage);
  return codes;
}

ComponentBlueprints::~ComponentBlueprints() {
  for (ComponentBlueprint* blueprint : blueprints_) delete blueprint;
}

// Index 0 builds the first product and 1 the second; another index builds nothing and returns
// false.
bool ComponentBlueprints::Build(int32_t productIndex) {
  switch (productIndex) {
    case 0:
      BuildPrimaryProduct();
      return true;
    case 1:
      BuildSecondaryProduct();
      return true;
    default:
      return false;
  }
}

// Makes 35 blueprints: for each of the three product codes one for the game and ten for the
// locales, then two shared ones for the tools and the bundle.
void ComponentBlueprints::BuildPrimaryProduct() {
  for (const Tag& product : GetPrimaryProductCodes()) {
    Add(new ComponentBlueprint(product, Tag("Game"), Primary("Korrath Realms.app", kDecodeBundleXml),
                               Primary("Korrath Realms.app", kDecodeGameBundle)));
    for (const Tag& locale : GetPrimaryLocales()) {
      const Text code = TagToString(locale);
      const char* l = code.c_str();
      // The order decides which file is read first: "patch-deDE-2.VKR", then "patch-deDE.VKR",
      // then "locale-deDE.VKR". The first one that reports the component supplies the record.
      Add(new ComponentBlueprint(product, locale,
                                 Primary(Formatted("Data/%s/patch-%s-2.VKR", l, l), kDecodeArchiveXml),
                                 Primary(Formatted("Data/%s/patch-%s.VKR", l, l), kDecodeArchiveXml),
                                 Primary(Formatted("Data/%s/locale-%s.VKR", l, l), kDecodeArchiveXml)));
    }
  }
  Add(new ComponentBlueprint(Tag("Tool"), MacTag(), Primary("Data/tools.VKR", kDecodeArchiveXml),
                             Primary("Korrath Realms Launcher.app", kDecodeBundleXml),
                             Primary("Launcher.app", kDecodeBundleXml)));
  Add(new ComponentBlueprint(Tag("Hvex"), MacTag(),
                             Primary("Korrath Realms.app/Contents/Frameworks/Halvex.bundle", kDecodeBundleXmlAlt)));
}

// With a base folder and its application path this makes 35 blueprints: sixteen for each of the
// two product codes and three shared ones. Without a base, only the two single-player and the
// three shared ones remain.
void ComponentBlueprints::BuildSecondaryProduct() {
  static const char* const kCampaigns[] = {"Umbral", "Tidefall", "Meridian", "Core"};
  Text base;
  const bool haveBase = FindLatestBaseVersion(base);
  Text app;
  GetLatestBaseAppPath(app);
  for (const Tag& product : GetSecondaryProductCodes()) {
    // Starts without locators because up to eight are added, more than the constructor takes.
    auto* single = new ComponentBlueprint(product, SinglePlayerTag());
    if (haveBase) {
      // The part after '#' is the same relative path that the plain locators below use. The
      // archive versions are added first and are therefore preferred.
      const Text archive = Formatted("%s/patch.VS2Archive", base.c_str());
      for (const char* campaign : kCampaigns) {
        single->AddLocator(Secondary(
            Formatted("%s#Campaigns/%s.VS2Campaign/Base.VS2Data", archive.c_str(), campaign), kDecodeArchiveXml));
      }
    }
    for (const char* campaign : kCampaigns) {
      single->AddLocator(Secondary(Formatted("Campaigns/%s.VS2Campaign/Base.VS2Data", campaign), kDecodeArchiveXml));
    }
    Add(single);
    if (!app.empty()) Add(new ComponentBlueprint(product, MacTag(), Secondary(app, kDecodeBundleXml)));
    if (haveBase) {
      for (const Tag& locale : GetSecondaryLocales()) {
        const Text code = TagToString(locale);
        const Text inner = Formatted("Mods/Core.VS2Mod/%s.VS2Data", code.c_str());
        // For deDE and base 12 the first location is
        // "Versions/Base12/patch-deDE.VS2Archive#Mods/Core.VS2Mod/deDE.VS2Data", and the second is
        // the part after '#' alone.
        Add(new ComponentBlueprint(
            product, locale,
            Secondary(Formatted("%s/patch-%s.VS2Archive#%s", base.c_str(), code.c_str(), inner.c_str()),
                      kDecodeArchiveXml),
            Secondary(inner, kDecodeArchiveXml)));
      }
    }
  }
  Add(new ComponentBlueprint(Tag("Hvex"), Tag("base"), Secondary("Halvex/Halvex-patch.VKR", kDecodeArchiveXml),
                             Secondary("Halvex/Halvex.VKR", kDecodeArchiveXml)));
  // Two locators may name the same path with different decode types, so the second is a further
  // way to read the same bundle.
  Add(new ComponentBlueprint(Tag("Hvex"), MacTag(), Secondary("Support/Halvex.bundle", kDecodeBundleXmlAlt),
                             Secondary("Support/Halvex.bundle", kDecodeSection)));
  Add(new ComponentBlueprint(Tag("Tool"), MacTag(), Secondary("Support/tools.VKR", kDecodeArchiveXml),
                             Secondary("Valdrune II.app", kDecodeBundleXml)));
}

// The result is relative to the install folder, such as "Versions/Base12", as the locators built
// from it expect. It stays empty when no usable base is found.
bool FindLatestBaseVersion(Quorvane::STL::String& out) {
  out.clear();
  Text install;
  // An install that is not registered has no base.
  if (!ReadRegistryValue(SecondaryKey(), install)) return false;
  Text versions;
  if (!JoinPathText(install.c_str(), "Versions", versions)) return false;
  const CaselessPattern pattern("^Base(\\d+)*$");
  if (!pattern.Compiled()) return false;
  BaseCollector collector{&pattern, {}};
  Quorvane::File::EnumerateDirectory(versions.c_str(), &collector, &CollectBaseVersion, false);
  if (collector.numbers.empty()) return false;
  // Compared as numbers, 12 beats 9; compared as text, "Base9" would come after "Base12".
  const int32_t newest = *std::max_element(collector.numbers.begin(), collector.numbers.end());
  char name[32];
  Quorvane::String::Format(name, sizeof name, "%s%d", "Base", newest);
  return JoinPathText("Versions", name, out);
}

// Walks the folder again through FindLatestBaseVersion. An empty result means there is no base,
// and BuildSecondaryProduct then leaves out the application's blueprint.
void GetLatestBaseAppPath(Quorvane::STL::String& out) {
  out.clear();
  Text base;
  if (FindLatestBaseVersion(base)) JoinPathText(base.c_str(), "VS2.app", out);
}

}  // namespace Version
