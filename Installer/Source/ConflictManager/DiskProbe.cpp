#include "DiskProbe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"

namespace ConflictDisk {

namespace {

// The exact spelling first; a missing spelling goes to the file layer, which also finds the name
// under another letter case.
int Probe(const char* path, bool* readOnly) {
  if (path == nullptr) return Quorvane::File::kKindMissing;
  char converted[4096];
  Quorvane::String::CopyWithSlashes(path, converted, sizeof converted);
  if (converted[0] == '\0') {
    converted[0] = '/';
    converted[1] = '\0';
  }
  struct stat status;
  if (lstat(converted, &status) == 0) {
    if (S_ISDIR(status.st_mode)) return Quorvane::File::kKindDirectory;
    if (readOnly != nullptr) *readOnly = !S_ISLNK(status.st_mode) && access(converted, W_OK) != 0;
    return Quorvane::File::kKindFile;
  }
  if (errno != ENOENT && errno != ENOTDIR) return Quorvane::File::kKindMissing;
  const int kind = Quorvane::File::Exists(path[0] != '\0' ? path : "\\");
  if (kind == Quorvane::File::kKindFile && readOnly != nullptr) *readOnly = Quorvane::File::IsReadOnly(path);
  return kind;
}

}  // namespace

int Kind(const char* path) { return Probe(path, nullptr); }

int KindAndReadOnly(const char* path, bool& readOnly) {
  readOnly = false;
  return Probe(path, &readOnly);
}

}  // namespace ConflictDisk
