// Opens a skin archive as an application does at start-up and looks resources up in it, one line
// each: "open 1" or "open 0", then "<name> <size>" or "<name> missing". The tests run it as a
// child, since a process opens its skin archive only once.
//   skin_probe <folder or -> <archive name> [<locale>] [<resource>...]
#include <cstdio>
#include <cstring>

#include "Shared/SkinHandling/SkinResMng.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: skin_probe <folder or -> <archive name> [<locale>] [<resource>...]\n");
    return 2;
  }
  SkinResMng* skin = SkinResMng::Instance();
  skin->SetArchiveName(argv[2]);
  const bool opened = skin->Open(std::strcmp(argv[1], "-") == 0 ? nullptr : argv[1]);
  std::printf("open %d\n", opened ? 1 : 0);
  if (argc > 3) SkinResMng::SetLocale(argv[3]);
  for (int i = 4; i < argc; ++i) {
    uint32_t size = 0;
    uint8_t* data = SkinResMng::LoadLocalizedResource(argv[i], 0, &size);
    if (data == nullptr) {
      std::printf("%s missing\n", argv[i]);
    } else {
      std::printf("%s %u\n", argv[i], size);
      SkinResMng::FreeResource(data);
    }
  }
  return 0;
}
