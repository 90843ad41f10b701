// Proving that an archive is the one its publisher signed: the SHA-1 of the archive's bytes and
// a caller text, checked against the strong signature stored right after the archive's end.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {
struct Archive;
}

// Result codes of ZFileAuthenticateArchiveEx.
enum ZFileAuthenticationResult : uint32_t {
  // Invalid handle, folder archive, pending changes, unusable key, or no signature block there.
  ZFILE_AUTH_NOT_VERIFIED = 0,
  ZFILE_AUTH_NOT_AUTHENTIC = 1,  // no full "KSGN" block, or the signature does not match
  ZFILE_AUTH_AUTHENTIC = 5,
};

// Checks the archive with the caller's key (both numbers least significant byte first) or, when
// neither a modulus nor an exponent is given, the built-in key. The code goes to result when it
// is not null; true exactly when the code is ZFILE_AUTH_AUTHENTIC. A mismatch sets last error
// 1244 and pushes "ZFileAuthenticateArchiveEx - ZFILE_ERROR_NOT_AUTHENTICATED".
bool ZFileAuthenticateArchiveEx(Quorvane::Vakra::Archive* archive, uint32_t* result, const uint8_t* modulus,
                                uint32_t modulusLength, const uint8_t* exponent, uint32_t exponentLength,
                                const char* text);

// The built-in key, a setting: the project's publishing key unless replaced. Null for both
// restores that key. False, and nothing changed, for a key that cannot check signatures
// (modulus 21 to 1024 bytes with its top byte above the signed block's end byte, exponent 1 to
// the modulus length).
bool ZFileSetBuiltInSignatureKey(const uint8_t* modulus, uint32_t modulusLength, const uint8_t* exponent,
                                 uint32_t exponentLength);

// The built-in key as it is set now. The lengths give the buffers' capacities and receive the
// key's lengths; false, and nothing copied, when a buffer is too small.
bool ZFileGetBuiltInSignatureKey(uint8_t* modulus, uint32_t* modulusLength, uint8_t* exponent,
                                 uint32_t* exponentLength);
