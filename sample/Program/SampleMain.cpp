// Makes the sample installation disc of a small game in a folder: what the installer program
// installs from (its --tomes folder); or the game's first patch, which the installer program
// applies to the game the disc installed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "Quorvane/Sys/Using.h"
#include "Sample/MediaTools.h"
#include "Sample/SampleMedia.h"
#include "Sample/SamplePatch.h"
#include "Sample/StreamedSample.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "Usage: sample-media FOLDER\n"
    "       sample-media --patch FOLDER\n"
    "       sample-media --stream FOLDER URL\n"
    "Makes the sample installation disc of a small game in FOLDER (made when missing,\n"
    "else it must be empty): the installer's internal archive kor-final.VKR, the\n"
    "game's source archives and loose files. Install it with\n"
    "  installer --tomes=FOLDER --destination=GAME_FOLDER\n"
    "With --patch, makes the game's first patch instead: the patch archive\n"
    "kor-patch.VKR, signed with the sample's own key, and the disc's Localization.xml\n"
    "and ProductData.xml, which the patch archive lacks. Apply it to the installed game with\n"
    "  installer --tomes=FOLDER --weaksignaturecheck=1 \\\n"
    "    --externallocalizationxml=FOLDER/Localization.xml \\\n"
    "    --externalproductdataxml=FOLDER/ProductData.xml\n"
    "With --stream, makes a game whose largest archive, Data\\Big.vkr, is streamed: the disc\n"
    "FOLDER/Media (an older version of the archive, a patch archive and the internal\n"
    "archive, whose script installs Big.vkr from them and from the servers), what a web\n"
    "server at URL (\"http://host:port/\") serves from FOLDER/Server, the disc's streaming\n"
    "manifest naming it, and the whole archive FOLDER/Big.vkr for comparison. Install it with\n"
    "  installer --tomes=FOLDER/Media --destination=GAME_FOLDER\n";

// The patch archive and the files a run on it needs; the game the patch was made against, which
// the disc installs the same, is only a means.
bool MakePatch(const fs::path& folder) {
  // The work folder lies inside the destination, so the finished archive can be moved out by a
  // plain rename within one file system.
  const fs::path work = folder / ".work";
  std::error_code error;
  QuorvaneSample::SamplePatch patch;
  // create_directories also answers false for a folder that already exists; main lets only an
  // empty folder through, so .work is new here.
  bool ok = fs::create_directories(work, error) && QuorvaneSample::BuildSamplePatch(work.string(), &patch);
  if (ok) {
    fs::rename(patch.archivePath, folder / patch.archiveName, error);
    ok = !error;
  }
  // Once a step has failed, the short circuit keeps the remaining files from being written.
  for (const auto& [name, text] : QuorvaneSample::SamplePatchRunFiles()) {
    ok = ok && QuorvaneSample::WriteBytes((folder / name).string(), text);
  }
  // The clean-up runs after a failure too, and as ok is already settled, its own error does not
  // change the answer.
  fs::remove_all(work, error);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
  const bool patch = argc == 3 && std::strcmp(argv[1], "--patch") == 0;
  const bool stream = argc == 4 && std::strcmp(argv[1], "--stream") == 0 && std::strncmp(argv[3], "http://", 7) == 0;
  // A lone argument is taken as the folder, so a bare "--patch" lands here as a name and is turned
  // away below by its leading dash. A folder whose name does begin with a dash can be given as
  // "./-name".
  const char* given = patch || stream ? argv[2] : argc == 2 ? argv[1] : nullptr;
  if (help || given == nullptr || given[0] == '\0' || given[0] == '-') {
    std::fputs(kUsage, help ? stdout : stderr);
    // Status 2 means a wrong command line, while 1 below means that the work itself failed.
    return help ? 0 : 2;
  }
  const fs::path folder = fs::absolute(given).lexically_normal();
  std::error_code error;
  fs::create_directories(folder, error);
  // This also catches a failed create_directories, whose error is not looked at: the path is then
  // no folder. When is_empty cannot read the folder it answers false, which refuses it as well.
  if (!fs::is_directory(folder, error) || !fs::is_empty(folder, error)) {
    std::fprintf(stderr, "sample-media: %s must be an empty folder\n", folder.c_str());
    return 1;
  }
  // The tools are looked for before anything is built, because RunTool discards their output and a
  // missing one would show only as a failed build. The Ogg tools are asked for only when making
  // the disc.
  for (const char* tool : {"oggenc", "oggdec", "bsdiff", "bspatch", "objcopy"}) {
    if ((patch || stream) && (std::strcmp(tool, "oggenc") == 0 || std::strcmp(tool, "oggdec") == 0)) continue;
    if (!QuorvaneSample::HaveTool(tool)) {
      std::fprintf(stderr, "sample-media: %s is missing; scripts/install-deps.sh installs it.\n", tool);
      return 1;
    }
  }
  // Declared ahead of all three builds and alive until main returns, so it spans whichever one
  // runs.
  Quorvane::Using::GlobalUse use;
  if (stream) {
    QuorvaneSample::StreamedSample sample;
    // Publishing takes the sample that the build fills in, so it runs only after the build has
    // succeeded.
    if (!QuorvaneSample::BuildStreamedSample(folder.string(), {}, &sample) ||
        !QuorvaneSample::PublishStreamedSample(sample, (folder / "Server").string(), argv[3])) {
      std::fprintf(stderr, "sample-media: the streamed sample could not be made in %s\n", folder.c_str());
      return 1;
    }
  } else if (patch) {
    if (!MakePatch(folder)) {
      std::fprintf(stderr, "sample-media: the sample patch could not be made in %s\n", folder.c_str());
      return 1;
    }
  } else {
    QuorvaneSample::SampleMedia media;
    if (!QuorvaneSample::BuildSampleMedia(folder.string(), &media)) {
      std::fprintf(stderr, "sample-media: the sample media could not be made in %s\n", folder.c_str());
      return 1;
    }
  }
  // On success standard output carries just the absolute folder path, which a calling script can
  // capture; errors go to standard error.
  std::printf("%s\n", folder.c_str());
  return 0;
}
