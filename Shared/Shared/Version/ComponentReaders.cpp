// The readers of component lists in bundles, archives and offset files, and the record made from
// a game bundle's version.
#include <cstring>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Shared/Version/ComponentXml.h"

namespace Version {
namespace {

// Closes the core file on every way out.
class ScopedFile {
 public:
  ~ScopedFile() {
    if (file_ != nullptr) Quorvane::File::Close(file_);
  }
  // Pass this to one Open call per object: a second handle would overwrite the first, which would
  // then stay open.
  Quorvane::File::StreamRecord** Out() { return &file_; }
  Quorvane::File::StreamRecord* Get() const { return file_; }

 private:
  Quorvane::File::StreamRecord* file_ = nullptr;
};

}  // namespace

bool ReadComponentXmlFromBundle(const char* path, ComponentRecordList& list) {
  list.clear();
  if (path == nullptr) return false;
  char contents[1025];
  char resources[1025];
  char file[1025];
  Quorvane::String::JoinPath(contents, sizeof contents, path, "Contents");
  Quorvane::String::JoinPath(resources, sizeof resources, contents, "Resources");
  Quorvane::String::JoinPath(file, sizeof file, resources, kComponentFileName);
  Quorvane::File::FileInfo info{};
  if (!Quorvane::File::GetFileInfo(file, &info) || info.kind != Quorvane::File::kKindFile) return false;
  // The size is checked before the narrowing cast and the allocation, so at most 1 MiB (1 << 20
  // bytes) is requested; a list of exactly that size is still accepted.
  if (info.size < 0 || info.size > static_cast<int64_t>(kMaxComponentListBytes)) return false;
  const auto size = static_cast<uint32_t>(info.size);
  ScopedFile handle;
  // Read access is all the reader needs: installed bundles may be read-only.
  if (!Quorvane::File::Open(file, Quorvane::File::OpenRead | Quorvane::File::OpenReadShared |
                                      Quorvane::File::OpenMustExist,
                            handle.Out())) {
    return false;
  }
  Quorvane::STL::String text(size, '\0');
  // An empty file skips the read and is then refused by the parser, since XML needs a root
  // element.
  if (size > 0 && !Quorvane::File::ReadExact(handle.Get(), text.data(), size)) return false;
  return ParseComponentXml(list, path, text.data(), text.size());
}

bool ReadComponentXmlFromArchive(const char* path, ComponentRecordList& list) {
  list.clear();
  if (path == nullptr || path[0] == '\0') return false;
  Quorvane::STL::String archivePath;
  Quorvane::STL::String inner;
  // For a.zip#x/y the archive is a.zip and the list is looked up under x/y.
  SplitArchivePath(path, archivePath, inner);
  char innerFile[1025];
  Quorvane::String::JoinPath(innerFile, sizeof innerFile, inner.c_str(), kComponentFileName);

  bool parsed = false;
  ZFileArchive* archive = nullptr;
  if (ZFileOpenArchive(archivePath.c_str(), 0, 0, &archive)) {
    Quorvane::STL::String text;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (ZFileLoadFile(archive, innerFile, &data, &size, 1, 0)) {
      // An oversized entry leaves text empty instead of returning early, so data is still freed
      // and the archive still closed below.
      if (size <= kMaxComponentListBytes) {
        // The text ends at the first zero byte if there is one: the bytes a, b, c, zero, d give
        // abc.
        const void* zero = std::memchr(data, 0, size);
        text.assign(reinterpret_cast<const char*>(data),
                    zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size);
      }
      QV_FREE(data);
    }
    // This also runs when nothing was loaded; empty text is not a well-formed document, so the
    // result is then false.
    parsed = ParseComponentXml(list, path, text.c_str(), text.size());
    ZFileCloseArchive(archive);
  }
  // A missing archive or list is an ordinary answer here, not an error for the caller to see.
  Quorvane::Debug::SetErrorStack(nullptr);
  return parsed;
}

bool ReadComponentFile(const char* path, ComponentRecordList& list) {
  list.clear();
  if (path == nullptr) return false;
  ScopedFile handle;
  if (!Quorvane::File::Open(path, Quorvane::File::OpenReadShared | Quorvane::File::OpenMustExist, handle.Out())) {
    return false;
  }
  uint32_t offset = 0;
  // The four bytes are used in host order, with no swap. A value of 16 starts the list at byte 16
  // of the file.
  if (!Quorvane::File::ReadExact(handle.Get(), &offset, sizeof offset)) return false;
  if (!Quorvane::File::SetPosition(handle.Get(), offset, 0)) return false;
  // Up to the first zero byte or the end of the file, and never more than a list may hold.
  Quorvane::STL::String text;
  char chunk[4096];
  for (;;) {
    uint32_t count = sizeof chunk;
    // The wanted byte count goes in through count and the obtained one comes back there, so a
    // short chunk marks the end of the file.
    if (!Quorvane::File::Read(handle.Get(), chunk, &count)) return false;
    const void* zero = std::memchr(chunk, 0, count);
    const size_t take = zero ? static_cast<size_t>(static_cast<const char*>(zero) - chunk) : count;
    // Tested before appending, so text never exceeds the limit. 256 full chunks make exactly
    // 1048576 bytes and pass; one more byte before a zero fails the read.
    if (text.size() + take > kMaxComponentListBytes) return false;
    text.append(chunk, take);
    if (zero != nullptr || count < sizeof chunk) break;
  }
  return ParseComponentXml(list, path, text.c_str(), text.size());
}

bool ReadGameBundleComponent(const char* path, ComponentRecordList& list) {
  list.clear();
  int32_t parts[4];
  if (!ReadBundleVersion(path, parts)) return false;
  // A 32-bit value needs at most 11 characters and a zero, so 16 bytes are enough.
  char version[16];
  Quorvane::String::Format(version, sizeof version, "%d", parts[3]);
  // Parts 1, 2, 3, 4567 give product Kor and version 4567; parts 0, 2, 3, 4567 give KorT with the
  // same version.
  list.push_back(ComponentRecord{Tag(parts[0] != 0 ? "Kor" : "KorT"), Tag("Game"), path, version});
  return !list.empty();
}

}  // namespace Version
