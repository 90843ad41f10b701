#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "AppleDoubleLayer.h"
#include "AppleDoubleSidecar.h"
#include "Quorvane/Sys/File.h"
#include "ScriptModel/InstallerFile.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

namespace {

using Sidecar = AppleDoubleSidecar;

bool Same(const Sidecar::Contents& a, const Sidecar::Contents& b) {
  return std::memcmp(a.finderInfo, b.finderInfo, sizeof a.finderInfo) == 0 && a.resourceFork == b.resourceFork;
}

// The resource fork as the fork path reads it; false when it does not open or read.
bool ReadFork(const std::string& path, std::vector<uint8_t>& fork) {
  InstallerFile file;
  if (file.OpenRF(path.c_str()).level > InstallerStatus::kWarning) return false;
  uint32_t size = 0;
  bool read = file.GetFileSize(size).level <= InstallerStatus::kWarning;
  fork.assign(size, 0);
  read = read && (size == 0 || file.Read(static_cast<int>(size), fork.data()).level <= InstallerStatus::kWarning);
  file.Close();
  return read;
}

}  // namespace

// The input is the sidecar of a file: what it parses to is what the file's readers see (its
// Finder information and its resource fork), survives writing the sidecar again, and goes with
// the file when it moves.
int AppleDoubleRead(const uint8_t* data, size_t size) {
  AppleDoubleLayer::Install();
  Sidecar::Contents parsed;
  const bool valid = Sidecar::Parse(data, size, parsed);
  if (valid) {
    Quorvane::STL::Vector<uint8_t> built;
    Sidecar::Build(parsed, built);
    Sidecar::Contents again;
    QV_FUZZ_CHECK(Sidecar::Parse(built.data(), built.size(), again));
    QV_FUZZ_CHECK(Same(parsed, again));
  }

  const std::string path = ScratchPath("Game.bin");
  const std::string sidecar = Sidecar::PathFor(path.c_str()).c_str();
  QV_FUZZ_CHECK(WriteScratchFile(path, "the file's data"));
  QV_FUZZ_CHECK(WriteScratchFile(sidecar, std::string_view(reinterpret_cast<const char*>(data), size)));

  Sidecar::Contents read;
  const Sidecar::ReadResult result = Sidecar::Read(path.c_str(), read);
  QV_FUZZ_CHECK((result == Sidecar::ReadResult::kRead) == valid);
  if (valid) QV_FUZZ_CHECK(Same(read, parsed));

  std::vector<uint8_t> fork;
  const bool forkRead = ReadFork(path, fork);
  if (!valid) {
    QV_FUZZ_CHECK(!forkRead);
    return 0;
  }
  QV_FUZZ_CHECK(forkRead);
  QV_FUZZ_CHECK(fork.size() == parsed.resourceFork.size() &&
                std::equal(fork.begin(), fork.end(), parsed.resourceFork.begin()));

  // Setting the Finder information keeps the fork.
  {
    InstallerFile file;
    QV_FUZZ_CHECK(file.Open(path.c_str()).level <= InstallerStatus::kWarning);
    QV_FUZZ_CHECK(file.SetFinderFlags(0x4120).level <= InstallerStatus::kWarning);
    QV_FUZZ_CHECK(file.SetTypeAndCreator({0x54455854, 0x4B4F5252}).level <= InstallerStatus::kWarning);
    file.Close();
  }
  Sidecar::Contents changed;
  QV_FUZZ_CHECK(Sidecar::Read(path.c_str(), changed) == Sidecar::ReadResult::kRead);
  QV_FUZZ_CHECK(Sidecar::FinderFlags(changed) == 0x4120 && Sidecar::Type(changed) == 0x54455854 &&
                Sidecar::Creator(changed) == 0x4B4F5252);
  QV_FUZZ_CHECK(changed.resourceFork == parsed.resourceFork);

  const std::string moved = ScratchPath("Moved.bin");
  QV_FUZZ_CHECK(Quorvane::File::Move(path.c_str(), moved.c_str()));
  Sidecar::Contents after;
  QV_FUZZ_CHECK(Sidecar::Read(moved.c_str(), after) == Sidecar::ReadResult::kRead && Same(after, changed));
  QV_FUZZ_CHECK(Quorvane::File::Exists(sidecar.c_str()) == Quorvane::File::kKindMissing);
  return 0;
}

}  // namespace QuorvaneFuzz
