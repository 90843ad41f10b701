// Small helpers for tests that go through the archive API: making archives with given files,
// reading a whole file back, and listing what an archive holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Quorvane/Vakra/ArchiveCreateParams.h"

namespace Quorvane::Vakra {
struct Archive;
}

namespace QuorvaneTest {

struct ArchiveFile {
  std::string name;
  std::string contents;
  uint32_t flags = 0x200;  // compressed
};

// Creates the archive (replacing what is there), writes every file and closes it; false at
// the first step that fails.
bool MakeArchive(const std::string& path, const std::vector<ArchiveFile>& files,
                 const Quorvane::Vakra::ArchiveCreateParams* params = nullptr);
// Writes one file into an open archive through ZFileCreateFile and ZFileWriteFile.
bool AddFile(Quorvane::Vakra::Archive* archive, const std::string& name, const std::string& contents,
             uint32_t flags = 0x200);
// The whole file as ZFileOpenFile and ZFileReadFile give it; false when it cannot be opened or
// read.
bool ReadFile(Quorvane::Vakra::Archive* archive, const std::string& name, std::string* contents, uint32_t flags = 0);
// The same, or "<missing>" when it cannot be read.
std::string ReadOrMissing(Quorvane::Vakra::Archive* archive, const std::string& name, uint32_t flags = 0);

// Opens the archive, hands it to the function, closes it; false when it does not open.
bool WithArchive(const std::string& path, uint32_t openFlags, const std::function<void(Quorvane::Vakra::Archive*)>& use);

}  // namespace QuorvaneTest
