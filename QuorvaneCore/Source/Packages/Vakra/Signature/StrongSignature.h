// The strong signature behind an archive's end: "KSGN" and an RSA signature, least significant
// byte first, of the SHA-1 of the archive's bytes and a caller text. An authentication context
// hashes bytes as they stream in and holds back the last block-sized run, which is the
// signature block once everything was fed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Hash.h"

namespace Quorvane::Vakra {

inline constexpr uint8_t kStrongSignatureMagic[4] = {'K', 'S', 'G', 'N'};
inline constexpr int32_t kStrongSignatureMagicSize = 4;
// The signed block: the digest in its first 20 bytes, kSignatureEndByte as its last (most
// significant) byte and kSignatureFillerByte between. The end byte is below the top byte of any
// usable modulus, so that the block as a number is below the modulus.
inline constexpr uint8_t kSignatureFillerByte = 0xBB;
inline constexpr uint8_t kSignatureEndByte = 0x0B;
inline constexpr int32_t kMinSignatureModulusLength = 21;  // the digest and the end byte
inline constexpr int32_t kMaxSignatureModulusLength = 1024;

struct AuthContext {
  int32_t modulusLength;
  int32_t exponentLength;
  int32_t held;        // bytes currently held back in the tail
  int32_t tailLength;  // modulus length + 4: the size of the signature block
  STL::Vector<uint8_t> tail;
  Hash::SHA1Context sha1;
};

// Modulus 21 to 1024 bytes, exponent 1 to the modulus length; other keys cannot be checked.
bool IsUsableSignatureKeyLength(int64_t modulusLength, int64_t exponentLength);
// A key whose lengths are usable and whose top modulus byte lies above the end byte.
bool IsUsableSignatureKey(const uint8_t* modulus, int64_t modulusLength, const uint8_t* exponent,
                          int64_t exponentLength);

// A new context; false, and a null context, for lengths that are not usable.
bool CreateAuthContext(AuthContext** context, int32_t modulusLength, int32_t exponentLength);
void FreeAuthContext(AuthContext* context);  // null is accepted

// Hashes every byte fed except the last tail-length ones, whatever the chunking.
void FeedAuthContext(AuthContext* context, const void* bytes, size_t count);

// True when the held tail is a full "KSGN" block whose signature, raised to the exponent modulo
// the modulus, is the signed block of the digest. Always frees the context.
bool VerifyStrongSignature(AuthContext* context, const uint8_t* modulus, const uint8_t* exponent);

// The block a signer signs for a digest, modulusLength bytes least significant first.
void BuildSignedBlock(const uint8_t digest[Hash::kSHA1DigestSize], uint8_t* block, size_t modulusLength);

}  // namespace Quorvane::Vakra
