#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "Shared/Version/AbsolutePathLocator.h"
#include "Shared/Version/ComponentXml.h"
#include "Shared/Version/Version.h"
#include "System/BundleLayout.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"
#include "support/ZFileArchives.h"

namespace QuorvaneFuzz {

namespace {

// Records read through a locator name the locator's path (or an "archive#inner" one below it)
// and keep their versions within the field limit.
void ReadThroughLocator(const std::string& path, int32_t decodeType) {
  Version::AbsolutePathLocator locator(path.c_str(), decodeType, 0);
  Version::ComponentRecordList records;
  const bool read = locator.ReadComponents(records);
  if (!read) return;
  for (const Version::ComponentRecord& record : records) {
    QV_FUZZ_CHECK(std::strncmp(record.source.c_str(), path.c_str(), path.size()) == 0);
    QV_FUZZ_CHECK(record.version.size() <= Version::kMaxComponentFieldBytes);
  }
  // A game bundle's version gives exactly one record.
  if (decodeType == Version::kDecodeGameBundle) QV_FUZZ_CHECK(records.size() == 1);
}

void MakeExecutable(const std::string& path) {
  QV_FUZZ_CHECK(WriteScratchFile(path, "#!/bin/false\n"));
  chmod(path.c_str(), 0755);
}

// The input as a bundle's Info.plist: its version, and the executable it
// names, which must lie in the bundle's own executable folder.
void GameBundle(std::string_view plist) {
  const std::string bundle = ScratchPath("Korrath.app");
  QV_FUZZ_CHECK(WriteScratchFile(bundle + "/Contents/Info.plist", plist));
  MakeExecutable(bundle + "/Contents/MacOS/Korrath");
  MakeExecutable(bundle + "/Contents/MacOS/Launcher");
  MakeExecutable(ScratchPath("outside"));
  ReadThroughLocator(bundle, Version::kDecodeGameBundle);

  // Every reader of the bundle's version comes to the same parts.
  int32_t parts[4];
  int32_t product[4];
  const bool versioned = Version::ReadBundleVersion(bundle.c_str(), parts);
  QV_FUZZ_CHECK(Version::GetProductVersionAtPath(bundle.c_str(), product) == versioned);
  if (versioned) QV_FUZZ_CHECK(std::memcmp(parts, product, sizeof parts) == 0);

  char executable[1024];
  if (Quorvane::System::Detail::ExecutableForLaunch(bundle.c_str(), executable, sizeof executable)) {
    const std::string folder = bundle + "/Contents/MacOS/";
    QV_FUZZ_CHECK(std::strncmp(executable, folder.c_str(), folder.size()) == 0);
    QV_FUZZ_CHECK(std::strchr(executable + folder.size(), '/') == nullptr);
  }
}

}  // namespace

int ComponentFilesRead(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      const std::string bundle = ScratchPath("Component.bundle");
      QV_FUZZ_CHECK(WriteScratchFile(bundle + "/Contents/Resources/" + Version::kComponentFileName, input));
      ReadThroughLocator(bundle, (data[0] & 0x80) != 0 ? Version::kDecodeBundleXmlAlt : Version::kDecodeBundleXml);
      break;
    }
    case 1: GameBundle(input); break;
    case 2: {
      // The first four bytes give where the list starts.
      const std::string path = ScratchPath("component.dat");
      QV_FUZZ_CHECK(WriteScratchFile(path, input));
      ReadThroughLocator(path, Version::kDecodeOffsetFile);
      break;
    }
    case 3: {
      const std::string path = ScratchPath("Korrath");
      QV_FUZZ_CHECK(WriteScratchFile(path, input));
      ReadThroughLocator(path, Version::kDecodeSection);
      break;
    }
    default: {
      const std::string archive = ScratchPath("components.vkr");
      if (!QuorvaneTest::MakeArchive(archive, {{std::string("Info\\") + Version::kComponentFileName, std::string(input)}})) {
        return 0;
      }
      ReadThroughLocator(archive + "#Info", Version::kDecodeArchiveXml);
      break;
    }
  }
  return 0;
}

}  // namespace QuorvaneFuzz
