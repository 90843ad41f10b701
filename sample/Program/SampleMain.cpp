// Makes the sample installation disc of a small game in a folder: what the installer program
// installs from (its --tomes folder).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Quorvane/Sys/Using.h"
#include "Sample/MediaTools.h"
#include "Sample/SampleMedia.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || argv[1][0] == '\0' || argv[1][0] == '-') {
    std::fprintf(argc == 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr,
                 "Usage: sample-media FOLDER\n"
                 "Makes the sample installation disc of a small game in FOLDER (made when missing,\n"
                 "else it must be empty): the installer's internal archive kor-final.VKR, the\n"
                 "game's source archives and loose files. Install it with\n"
                 "  installer --tomes=FOLDER --destination=GAME_FOLDER\n");
    return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
  }
  namespace fs = std::filesystem;
  const fs::path folder = fs::absolute(argv[1]).lexically_normal();
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error) || !fs::is_empty(folder, error)) {
    std::fprintf(stderr, "sample-media: %s must be an empty folder\n", folder.c_str());
    return 1;
  }
  for (const char* tool : {"oggenc", "oggdec", "bsdiff", "bspatch", "objcopy"}) {
    if (!QuorvaneSample::HaveTool(tool)) {
      std::fprintf(stderr, "sample-media: %s is missing; scripts/install-deps.sh installs it.\n", tool);
      return 1;
    }
  }
  Quorvane::Using::GlobalUse use;
  QuorvaneSample::SampleMedia media;
  if (!QuorvaneSample::BuildSampleMedia(folder.string(), &media)) {
    std::fprintf(stderr, "sample-media: the sample media could not be made in %s\n", folder.c_str());
    return 1;
  }
  std::printf("%s\n", folder.c_str());
  return 0;
}
