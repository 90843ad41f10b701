/*
 * Checks an RSA signature that trails a byte stream whose end is not known in advance.
 * CreateAuthContext fixes the size of a tail buffer from the key lengths, and FeedAuthContext
 * passes bytes to SHA-1 only once enough later bytes prove they are not part of the trailing
 * block. VerifyStrongSignature then finishes the digest, builds the block a signer would have
 * signed and compares it with the one recovered through the public key. The context is spent after
 * that one check.
 */
#include "StrongSignature.h"

#include <cstring>
#include <new>

#include "Quorvane/Sys/Memory.h"
#include "RSAPublicKey.h"

namespace Quorvane::Vakra {

bool IsUsableSignatureKeyLength(int64_t modulusLength, int64_t exponentLength) {
  return modulusLength >= kMinSignatureModulusLength && modulusLength <= kMaxSignatureModulusLength &&
         exponentLength >= 1 && exponentLength <= modulusLength;
}

bool IsUsableSignatureKey(const uint8_t* modulus, int64_t modulusLength, const uint8_t* exponent,
                          int64_t exponentLength) {
  // The length check must come before the index: it guarantees a modulus of at least 21 bytes, so
  // the top byte exists.
  return modulus != nullptr && exponent != nullptr && IsUsableSignatureKeyLength(modulusLength, exponentLength) &&
         modulus[modulusLength - 1] > kSignatureEndByte;
}

bool CreateAuthContext(AuthContext** context, int32_t modulusLength, int32_t exponentLength) {
  *context = nullptr;
  if (!IsUsableSignatureKeyLength(modulusLength, exponentLength)) return false;
  auto* created = new (QV_ALLOC(sizeof(AuthContext))) AuthContext();
  created->modulusLength = modulusLength;
  created->exponentLength = exponentLength;
  created->held = 0;
  created->tailLength = modulusLength + kStrongSignatureMagicSize;
  created->tail.assign(static_cast<size_t>(created->tailLength), 0);
  Hash::SHA1Init(&created->sha1);
  *context = created;
  return true;
}

void FreeAuthContext(AuthContext* context) {
  if (context == nullptr) return;
  // The context was built by placement new on QV_ALLOC memory, so its destructor is run by hand
  // before the memory goes back.
  context->~AuthContext();
  QV_FREE(context);
}

void FeedAuthContext(AuthContext* context, const void* bytes, size_t count) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  const size_t tailLength = static_cast<size_t>(context->tailLength);
  uint8_t* tail = context->tail.data();
  size_t held = static_cast<size_t>(context->held);
  if (count < tailLength) {
    // Only the overflow is hashed. With a 260-byte tail already full, feeding 100 bytes hashes the
    // oldest 100, moves the other 160 to the front and appends the new ones.
    if (held + count > tailLength) {
      const size_t spill = held + count - tailLength;
      Hash::SHA1Update(&context->sha1, tail, spill);
      std::memmove(tail, tail + spill, held - spill);
      held -= spill;
    }
    std::memcpy(tail + held, data, count);
    context->held = static_cast<int32_t>(held + count);
    return;
  }
  // The new bytes alone fill the tail, so everything held is older and must be hashed first to
  // keep stream order.
  Hash::SHA1Update(&context->sha1, tail, held);
  Hash::SHA1Update(&context->sha1, data, count - tailLength);
  std::memcpy(tail, data + count - tailLength, tailLength);
  context->held = context->tailLength;
}

void BuildSignedBlock(const uint8_t digest[Hash::kSHA1DigestSize], uint8_t* block, size_t modulusLength) {
  std::memcpy(block, digest, Hash::kSHA1DigestSize);
  // For a 256-byte modulus this writes 235 filler bytes, at 20 to 254; at the minimum of 21 it
  // writes none.
  std::memset(block + Hash::kSHA1DigestSize, kSignatureFillerByte, modulusLength - Hash::kSHA1DigestSize - 1);
  block[modulusLength - 1] = kSignatureEndByte;
}

namespace {

// Frees the context however the check ends.
struct ContextOwner {
  AuthContext* context;
  ~ContextOwner() { FreeAuthContext(context); }
};

}  // namespace

bool VerifyStrongSignature(AuthContext* context, const uint8_t* modulus, const uint8_t* exponent) {
  ContextOwner owner{context};
  if (context->held != context->tailLength ||
      std::memcmp(context->tail.data(), kStrongSignatureMagic, kStrongSignatureMagicSize) != 0) {
    return false;
  }
  if (!IsUsableSignatureKey(modulus, context->modulusLength, exponent, context->exponentLength)) return false;

  const size_t length = static_cast<size_t>(context->modulusLength);
  uint8_t digest[Hash::kSHA1DigestSize];
  Hash::SHA1Final(&context->sha1, digest);
  STL::Vector<uint8_t> expected(length);
  BuildSignedBlock(digest, expected.data(), length);

  RSAPublicKey key;
  ImportRSAPublicKey(key, modulus, length, exponent, static_cast<size_t>(context->exponentLength));
  STL::Vector<uint8_t> recovered(length);
  if (!ApplyRSAPublicKey(key, context->tail.data() + kStrongSignatureMagicSize, length, recovered.data())) {
    return false;
  }
  return std::memcmp(recovered.data(), expected.data(), length) == 0;
}

}  // namespace Quorvane::Vakra
