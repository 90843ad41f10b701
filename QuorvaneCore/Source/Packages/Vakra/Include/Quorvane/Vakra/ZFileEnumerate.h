// Enumerating the files and folders of an archive, or of a folder archive on disk, below a
// folder: open an enumerator, call Next until it reports the end, close it.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {

struct Archive;
class Enumerator;

namespace EnumerateFlag {
inline constexpr uint32_t kRecursive = 0x1;
inline constexpr uint32_t kFiles = 0x2;
inline constexpr uint32_t kFolders = 0x4;
inline constexpr uint32_t kDeleted = 0x8;     // archives: also names hidden by a deletion marker
inline constexpr uint32_t kBlockOrder = 0x10;  // archives: in the order of the data
}  // namespace EnumerateFlag

enum EnumerationStatus : uint32_t {
  kEnumerationEnd = 0,
  kEnumerationEndIncomplete = 1,  // archives whose name map was incomplete
  kEnumerationFile = 2,
  kEnumerationFolder = 3,
  kEnumerationDeleted = 4,
  kEnumerationBufferTooSmall = 6,  // the enumeration is over
};

}  // namespace Quorvane::Vakra

using ZFileEnumerator = Quorvane::Vakra::Enumerator;

// A started enumerator for the folder (null: the whole archive) joined to the archive's path
// prefix. Flags need 0x2 (files) or 0x4 (folders), else last error 87. A view enumerates its
// parent. False, with a null enumerator, when the archive is invalid or Start fails.
bool ZFileOpenArchiveEnumerator(Quorvane::Vakra::Archive* archive, const char* folder, uint32_t flags,
                                ZFileEnumerator** enumerator);
// The status of the enumerator's Next; the end (0) for null.
uint32_t ZFileEnumeratorNext(ZFileEnumerator* enumerator, char* buffer, uint32_t size);
// Deletes the enumerator (null is fine). Always true.
bool ZFileCloseEnumerator(ZFileEnumerator* enumerator);

// 32 upper-case hexadecimal characters, high nibble first, and a zero; false, writing nothing,
// when size is 32 or less.
bool MD5ToHex(const uint8_t digest[16], char* output, uint32_t size);
