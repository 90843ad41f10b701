// Started by the write-session tests: works on one archive as told, one command per line on
// standard input, and answers each with one line on standard output: "ok", or "fail <last
// error>". Commands:
//   open <path> <flags>        ZFileOpenArchive
//   create <path>              ZFileCreateArchive with the default parameters
//   add <name> <size> <seed>   ZFileCreateFile and ZFileWriteFile of size bytes made from seed
//                              (the same bytes as the tests' SessionPattern)
//   close                      ZFileCloseArchive
// At the end of its input it exits at once, leaving an open archive unsaved as a crash would.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileCreate.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace {

// The same bytes the tests expect for a size and a seed.
std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

bool Add(Quorvane::Vakra::Archive* archive, const std::string& name, size_t size, uint32_t seed) {
  const std::string contents = Pattern(size, seed);
  ZFileHandle* file = nullptr;
  if (!ZFileCreateFile(archive, name.c_str(), static_cast<uint32_t>(size), 0x200, &file)) return false;
  const bool written = ZFileWriteFile(file, contents.data(), static_cast<uint32_t>(size));
  return ZFileCloseFile(file) && written;
}

}  // namespace

int main() {
  Quorvane::Vakra::Archive* archive = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    bool ok = false;
    if (command == "open") {
      std::string path;
      uint32_t flags = 0;
      words >> path >> flags;
      ok = ZFileOpenArchive(path.c_str(), 0, flags, &archive);
    } else if (command == "create") {
      std::string path;
      words >> path;
      ok = ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr);
    } else if (command == "add") {
      std::string name;
      size_t size = 0;
      uint32_t seed = 0;
      words >> name >> size >> seed;
      ok = archive != nullptr && Add(archive, name, size, seed);
    } else if (command == "close") {
      ok = archive != nullptr && ZFileCloseArchive(archive);
      archive = nullptr;
    }
    std::cout << (ok ? std::string("ok") : "fail " + std::to_string(ZFileGetLastError())) << std::endl;
  }
  std::_Exit(0);
}
