/*
 * Wraps the archive API's open, use and close steps into single calls that report failure as false
 * or, in ReadOrMissing, as a marker text. Handles opened here are closed here, also when a write
 * or read in between fails; AddFile and ReadFile leave the archive itself to their caller.
 */
#include "support/ZFileArchives.h"

#include "ArchiveChanges.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace QuorvaneTest {

using Quorvane::Vakra::Archive;

bool AddFile(Archive* archive, const std::string& name, const std::string& contents, uint32_t flags) {
  ZFileHandle* file = nullptr;
  if (!ZFileCreateFile(archive, name.c_str(), static_cast<uint32_t>(contents.size()), flags, &file)) return false;
  bool ok = true;
  // Several writes, so that sectors are put together from pieces.
  size_t done = 0;
  while (ok && done < contents.size()) {
    // 250000 bytes go out as 100000, 100000 and 50000; empty contents skip the loop and leave a
    // file created with size 0.
    const size_t piece = std::min<size_t>(contents.size() - done, 100000);
    ok = ZFileWriteFile(file, contents.data() + done, static_cast<uint32_t>(piece));
    done += piece;
  }
  ZFileCloseFile(file);
  return ok;
}

bool MakeArchive(const std::string& path, const std::vector<ArchiveFile>& files,
                 const Quorvane::Vakra::ArchiveCreateParams* params) {
  Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, params)) return false;
  bool ok = true;
  for (const ArchiveFile& file : files) ok = ok && AddFile(archive, file.name, file.contents, file.flags);
  // The close comes first in the condition so that it runs even after a file has failed.
  return ZFileCloseArchive(archive) && ok;
}

bool ReadFile(Archive* archive, const std::string& name, std::string* contents, uint32_t flags) {
  ZFileHandle* file = nullptr;
  if (ZFileOpenFile(archive, name.c_str(), flags, &file) == 0) return false;
  const uint64_t size = ZFileGetFileSize(file);
  std::string bytes(size, '\0');
  uint32_t read = 0;
  // An empty file succeeds without a read call, and a short read counts as failure; the caller's
  // string changes only on success.
  const bool ok = size == 0 || (ZFileReadFile(file, bytes.data(), static_cast<uint32_t>(size), &read) && read == size);
  ZFileCloseFile(file);
  if (ok) *contents = std::move(bytes);
  return ok;
}

std::string ReadOrMissing(Archive* archive, const std::string& name, uint32_t flags) {
  std::string contents;
  return ReadFile(archive, name, &contents, flags) ? contents : std::string("<missing>");
}

bool WithArchive(const std::string& path, uint32_t openFlags, const std::function<void(Archive*)>& use) {
  Archive* archive = nullptr;
  if (!ZFileOpenArchive(path.c_str(), 0, openFlags, &archive)) return false;
  use(archive);
  return ZFileCloseArchive(archive);
}

}  // namespace QuorvaneTest
