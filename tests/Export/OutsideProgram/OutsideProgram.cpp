// Writes an archive with the archive library and reads its entry back through the script model's
// archive entries, which answer only when the repack pipeline's start-up object registered its
// wrappers before main.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/ArchiveEntryFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: outside_program <archive path>\n");
    return 2;
  }
  Quorvane::Using::GlobalUse use;
  const char text[] = "from outside";
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileCreateArchive(argv[1], 0, 0, &archive, nullptr)) return 3;
  System_Vakra::FileHandle* file = nullptr;
  const bool written = ZFileCreateFile(archive, "Data\\note.txt", sizeof text, 0, &file) &&
                       ZFileWriteFile(file, text, sizeof text);
  if (file) ZFileCloseFile(file);
  if (!ZFileCloseArchive(archive) || !written) return 4;

  if (!ZFileOpenArchive(argv[1], 0, 0, &archive)) return 5;
  std::string read;
  {
    ArchiveEntryFile entry;
    const InstallerStatus status = entry.Open("Data\\note.txt", archive);
    if (status.IsError()) {
      std::fprintf(stderr, "%s\n", status.text.c_str());
      ZFileCloseArchive(archive);
      return 6;
    }
    char bytes[sizeof text] = {};
    uint32_t count = 0;
    if (ZFileReadFile(entry.GetHandle(), bytes, sizeof bytes, &count)) read.assign(bytes, count);
  }
  ZFileCloseArchive(archive);
  if (read.size() != sizeof text || std::memcmp(read.data(), text, sizeof text) != 0) return 7;
  std::printf("read back: %s\n", read.c_str());
  return 0;
}
