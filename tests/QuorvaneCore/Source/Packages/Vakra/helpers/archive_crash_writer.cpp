// Started by the crash-safety test: changes an archive and kills itself (SIGKILL) at a given
// step of the change, as a crash would stop it.
//   archive_crash_writer <archive> <step>   step 0: never; prints the number of steps seen
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ArchiveChanges.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace {

int gKillAt = 0;
int gSteps = 0;

void Step(const char*) {
  if (++gSteps == gKillAt) std::raise(SIGKILL);
}

bool Add(Quorvane::Vakra::Archive* archive, const char* name, const std::string& contents, uint32_t flags) {
  ZFileHandle* file = nullptr;
  if (!ZFileCreateFile(archive, name, static_cast<uint32_t>(contents.size()), flags, &file)) return false;
  // Two writes, so a kill can fall between the halves of one file.
  const uint32_t half = static_cast<uint32_t>(contents.size() / 2);
  bool ok = ZFileWriteFile(file, contents.data(), half);
  Step("first half written");
  ok = ok && ZFileWriteFile(file, contents.data() + half, static_cast<uint32_t>(contents.size()) - half);
  ZFileCloseFile(file);
  Step("file written");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  gKillAt = std::atoi(argv[2]);
  Quorvane::Vakra::SetArchiveWriteStepHook(&Step);
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileOpenArchive(argv[1], 0, 0x10, &archive)) return 3;
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 / 3);
  bool ok = Add(archive, "a.txt", "new a", 0x200 | 0x1);
  ok = ok && ZFileRemoveFile(archive, "b.txt", 0) == 1;
  Step("file removed");
  ok = ok && Add(archive, "d.bin", big, 0x200) && Add(archive, "e.txt", "e", 0);
  ok = ZFileCloseArchive(archive) && ok;
  Step("archive closed");
  if (!ok) return 4;
  std::printf("%d\n", gSteps);
  return 0;
}
