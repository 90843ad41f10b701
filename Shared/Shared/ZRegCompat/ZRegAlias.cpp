// Alias data of this platform: the device, inode and absolute path of a file or folder,
// resolved by path and checked by inode so that a different object at the same place is not
// taken for the one recorded.
#include <sys/stat.h>

#include <cstring>

#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/File.h"
#include "ZRegInternal.h"

namespace ZReg {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'V', 'A', 'L'};
constexpr uint32_t kVersion = 1;
// Magic, version, device, inode and path length make 4 + 4 + 8 + 8 + 4 = 28 bytes; the path
// follows at offset 28 without a terminating NUL.
constexpr size_t kHeaderSize = 4 + 4 + 8 + 8 + 4;
constexpr uint32_t kMaxPath = 1023;

}  // namespace

bool MakeAliasData(const char* path, Quorvane::STL::Vector<uint8_t>& out) {
  if (path == nullptr || path[0] == '\0') return false;
  char absolute[1024];
  if (!Quorvane::File::GetAbsolutePath(path, absolute, sizeof absolute)) return false;
  // Trailing slashes are cut, so "/a/b//" is stored as "/a/b"; the length test keeps the root as
  // "/".
  size_t length = std::strlen(absolute);
  while (length > 1 && absolute[length - 1] == '/') absolute[--length] = '\0';
  struct stat status;
  // The object must exist now, since its device and inode are what ResolveAliasData later
  // compares.
  if (stat(absolute, &status) != 0) return false;
  out.resize(kHeaderSize + length);
  uint8_t* p = out.data();
  std::memcpy(p, kMagic, 4);
  Quorvane::Bytes::StoreLE32(p + 4, kVersion);
  Quorvane::Bytes::StoreLE64(p + 8, static_cast<uint64_t>(status.st_dev));
  Quorvane::Bytes::StoreLE64(p + 16, static_cast<uint64_t>(status.st_ino));
  Quorvane::Bytes::StoreLE32(p + 24, static_cast<uint32_t>(length));
  std::memcpy(p + kHeaderSize, absolute, length);
  return true;
}

bool ResolveAliasData(const uint8_t* data, size_t size, Quorvane::STL::String& path) {
  Quorvane::Bytes::ByteCursor cursor(data, size);
  const uint8_t* magic = cursor.Take(4);
  uint32_t version = 0, length = 0;
  uint64_t device = 0, inode = 0;
  // The reads follow the order of the stored layout, each advancing the cursor. The length must
  // equal what remains, so both truncated data and extra trailing bytes are refused.
  if (magic == nullptr || std::memcmp(magic, kMagic, 4) != 0 || !cursor.ReadLE32(version) || version != kVersion ||
      !cursor.ReadLE64(device) || !cursor.ReadLE64(inode) || !cursor.ReadLE32(length) || length == 0 ||
      length > kMaxPath || length != cursor.Remaining()) {
    return false;
  }
  const char* text = reinterpret_cast<const char*>(cursor.Take(length));
  // An embedded NUL would make stat examine a shorter path than the one stored.
  if (text == nullptr || text[0] != '/' || std::memchr(text, '\0', length) != nullptr) return false;
  Quorvane::STL::String candidate(text, length);
  struct stat status;
  if (stat(candidate.c_str(), &status) != 0) return false;
  if (static_cast<uint64_t>(status.st_dev) != device || static_cast<uint64_t>(status.st_ino) != inode) return false;
  // Assigned only after every check, so a failure leaves the caller's string untouched.
  path = candidate;
  return true;
}

}  // namespace ZReg
