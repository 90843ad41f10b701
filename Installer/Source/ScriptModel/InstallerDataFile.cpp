/*
 * Finds the path of an installation-data file inside the archive by trying a fixed series of
 * folders and returning the first path that exists. The shared ALL folder is searched completely
 * before the product's own, so a shared file wins over a product file of the same name. An empty
 * text means that nothing was found.
 */
#include "ScriptModel/InstallerDataFile.h"

#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;

// The application's interface language; the installer ships English only on this platform.
constexpr const char* kLanguage = "English";

bool InArchive(Quorvane::Vakra::Archive* archive, const Text& path) {
  return ZFileFileExists(archive, path.c_str(), 0, nullptr) != 0;
}

// Tries the specific places first. For base B, locale code L and name n the order is
// B\L\Unpack\English\n, B\L\Unpack\n, B\Global\Unpack\English\n, B\Global\Unpack\n and B\n;
// without a LocCode the first two start at B itself.
Text SearchBaseFolder(Quorvane::Vakra::Archive* archive, const Text& base, const char* name) {
  InstallerProductDefs& defs = GetInstallerProductDefs();
  const Text locale = defs.IsDefined("LocCode") ? defs.ExpandSymbols((base + "\\{LocCode}").c_str()) : base;
  const Text global = base + "\\Global";
  const Text candidates[] = {
      FormatText("%s\\Unpack\\%s\\%s", locale.c_str(), kLanguage, name),
      FormatText("%s\\Unpack\\%s", locale.c_str(), name),
      FormatText("%s\\Unpack\\%s\\%s", global.c_str(), kLanguage, name),
      FormatText("%s\\Unpack\\%s", global.c_str(), name),
      FormatText("%s\\%s", base.c_str(), name),
  };
  for (const Text& candidate : candidates) {
    if (InArchive(archive, candidate)) return candidate;
  }
  return Text();
}

}  // namespace

Text FindInstallerDataFile(Quorvane::Vakra::Archive* archive, const char* name) {
  if (archive == nullptr || name == nullptr) return Text();
  Text found = SearchBaseFolder(archive, "InstallCD\\ALL", name);
  if (!found.empty()) return found;
  InstallerProductDefs& defs = GetInstallerProductDefs();
  const Text product = defs.IsDefined("ProductCode") ? defs.ExpandSymbols("InstallCD\\{ProductCode}") : "InstallCD";
  return SearchBaseFolder(archive, product, name);
}
