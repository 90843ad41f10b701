// Opening, advancing and closing enumerators; the folder prefix every enumerator starts from.
#include "Enumerator.h"

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Archive.h"
#include "ArchiveRegistry.h"
#include "NewZerofill.h"
#include "Quorvane/Vakra/ZFileErrors.h"

namespace Quorvane::Vakra {

// Turns the folder into the prefix that names are compared with: "maps/east" becomes "maps\east\",
// and null or empty stays empty. The closing separator keeps "maps" from matching "mapsold\a.txt".
Enumerator::Enumerator(Archive* archive, uint32_t flags, const char* folder) : archive_(archive), flags_(flags) {
  char prefix[kFolderPrefixCapacity];
  String::Copy(prefix, folder != nullptr ? folder : "", sizeof prefix);
  for (char* c = prefix; *c != '\0'; ++c) {
    if (*c == '/') *c = '\\';
  }
  if (prefix[0] != '\0') String::AddTrailingSeparator(prefix, sizeof prefix, '\\');
  prefix_ = prefix;
}

// Derived destructors run first, so they can still lock the archive's mutex before the reference
// is dropped here.
Enumerator::~Enumerator() { ReleaseArchiveIfAny(archive_); }

}  // namespace Quorvane::Vakra

namespace {

using namespace Quorvane::Vakra;

// An archive without a container is listed from disk, and the block order flag has no effect on
// it.
Enumerator* MakeEnumerator(Archive* archive, uint32_t flags, const char* folder) {
  if (archive->container.Empty()) return NewZerofill<OnDiskEnumerator>(archive, flags, folder);
  if ((flags & EnumerateFlag::kBlockOrder) != 0) return NewZerofill<VKREnumeratorBlockOrder>(archive, flags, folder);
  return NewZerofill<VKREnumerator>(archive, flags, folder);
}

}  // namespace

bool ZFileOpenArchiveEnumerator(Archive* handle, const char* folder, uint32_t flags, ZFileEnumerator** enumerator) {
  if (enumerator == nullptr) return false;
  *enumerator = nullptr;
  Archive* archive = GetArchivePtr(handle, true);
  if (archive == nullptr) return false;
  char joined[kFolderPrefixCapacity];
  Quorvane::String::JoinPath(joined, sizeof joined, archive->pathPrefix.c_str(), folder != nullptr ? folder : "");
  // An archive with a parent is listed through it, with its own path prefix already joined to the
  // folder. The parent's call takes its own reference, so this one is released.
  if (archive->parent != nullptr) {
    const bool opened = ZFileOpenArchiveEnumerator(archive->parent, joined, flags, enumerator);
    ReleaseArchive(archive);
    return opened;
  }
  if ((flags & (EnumerateFlag::kFiles | EnumerateFlag::kFolders)) == 0) {
    ReleaseArchive(archive);
    SetZFileLastError(ZFILE_ERROR_INVALID_PARAMETER);
    Quorvane::Debug::SetLastError(ZFILE_ERROR_INVALID_PARAMETER);
    Quorvane::Debug::PushError(ZFILE_ERROR_INVALID_PARAMETER, "ZFileOpenArchiveEnumerator- ZFILE_ERROR_INVALID_PARAMETER",
                               kArchiveFacility);
    return false;
  }
  // The enumerator takes over the reference.
  Enumerator* made = MakeEnumerator(archive, flags, joined);
  // The reference belongs to the enumerator by now, so this path deletes the enumerator and must
  // not release the archive as well.
  if (!made->Start()) {
    DeleteZerofill(made);
    return false;
  }
  *enumerator = made;
  return true;
}

// A null enumerator reports the end, so a caller's loop stops at once.
uint32_t ZFileEnumeratorNext(ZFileEnumerator* enumerator, char* buffer, uint32_t size) {
  return enumerator != nullptr ? enumerator->Next(buffer, size) : kEnumerationEnd;
}

bool ZFileCloseEnumerator(ZFileEnumerator* enumerator) {
  DeleteZerofill(enumerator);
  return true;
}

// Needs room for 32 digits and the terminator, so 33 bytes at least. The high half of each byte
// comes first: 0xAF is written as "AF".
bool MD5ToHex(const uint8_t digest[16], char* output, uint32_t size) {
  if (digest == nullptr || output == nullptr || size <= 32) return false;
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    output[2 * i] = kDigits[digest[i] >> 4];
    output[2 * i + 1] = kDigits[digest[i] & 15];
  }
  output[32] = '\0';
  return true;
}
