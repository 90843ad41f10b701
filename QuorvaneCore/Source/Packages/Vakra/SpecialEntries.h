// Reserved entry names that carry the archive's own metadata.
#pragma once

namespace Quorvane::Vakra {

inline constexpr const char* kNamesEntry = "(names)";          // one name per line
inline constexpr const char* kFileInfoEntry = "(fileinfo)";    // CRC32, time, MD5 and patch bits
inline constexpr const char* kSignatureEntry = "(sign)";       // the archive signature
inline constexpr const char* kPatchInfoEntry = "(patchinfo)";  // needs no listing; nothing reads it

}  // namespace Quorvane::Vakra
