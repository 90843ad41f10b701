/*
 * Verifies an archive's strong signature by feeding its bytes, an optional text and the data
 * behind its end through one authentication context. The key comes from the caller or from a
 * process-wide setting that can be replaced, restored and read back. That setting is copied out
 * under its mutex, so hashing and verification run without holding it and a key change cannot
 * disturb a check in progress.
 */
#include "Quorvane/Vakra/ZFileAuthenticate.h"

#include <algorithm>
#include <cstring>

#include "BuiltInSignatureKey.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"
#include "Archive.h"
#include "ArchiveLock.h"
#include "IOStream.h"
#include "StrongSignature.h"
#include "Quorvane/Vakra/ZFileErrors.h"

namespace {

using Quorvane::STL::Vector;
namespace Vakra = Quorvane::Vakra;

// The buffer of this size also receives the data behind the archive's end, so it must not be
// smaller than the context's tail length.
constexpr uint32_t kChunkSize = 65536;

struct SignatureKey {
  Vector<uint8_t> modulus;
  Vector<uint8_t> exponent;
};

struct BuiltInKeySetting {
  // Guards key. Lock order: a leaf.
  Quorvane::Thread::Mutex mutex;
  SignatureKey key;

  BuiltInKeySetting() { Restore(); }
  // Takes no lock itself: the constructor runs before the object is shared, and later callers must
  // hold the mutex.
  void Restore() {
    key.modulus.assign(Vakra::kBuiltInSignatureModulus,
                       Vakra::kBuiltInSignatureModulus + Vakra::kBuiltInSignatureModulusLength);
    key.exponent.assign(Vakra::kBuiltInSignatureExponent,
                        Vakra::kBuiltInSignatureExponent + Vakra::kBuiltInSignatureExponentLength);
  }
};

BuiltInKeySetting& BuiltInKey() {
  // Built on first use; the language guarantees a single construction even when threads arrive
  // together.
  static BuiltInKeySetting setting;
  return setting;
}

SignatureKey CopyBuiltInKey() {
  BuiltInKeySetting& setting = BuiltInKey();
  Quorvane::Thread::ScopedLock lock(setting.mutex);
  // The copy is made before the lock is released, so modulus and exponent belong to the same key.
  return setting.key;
}

// Feeds the container's bytes from the archive base to the archive end. A failed or empty read
// ends the loop early: the digest then cannot match.
void FeedArchiveRange(Vakra::AuthContext* context, const System_Vakra::FileHandle& container, uint64_t begin,
                      uint64_t end, uint8_t* buffer) {
  for (uint64_t position = begin; position < end;) {
    // A range of 150000 bytes is asked for as 65536, 65536 and 18928. A short read moves the
    // position by what arrived, so no byte is skipped or fed twice.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kChunkSize, end - position));
    uint32_t read = 0;
    if (!System_Vakra::IOStream::ReadAt(&container, buffer, position, count, &read) || read == 0) return;
    Vakra::FeedAuthContext(context, buffer, std::min(read, count));
    position += std::min(read, count);
  }
}

}  // namespace

// Returns true for an authentic archive alone; the result code tells a failed check from one that
// could not be made. The code starts as not verified and changes once the signature itself has
// been judged, so the early returns need not set it.
bool ZFileAuthenticateArchiveEx(Vakra::Archive* archive, uint32_t* result, const uint8_t* modulus,
                                uint32_t modulusLength, const uint8_t* exponent, uint32_t exponentLength,
                                const char* text) {
  uint32_t ignored = 0;
  uint32_t& code = result != nullptr ? *result : ignored;
  code = ZFILE_AUTH_NOT_VERIFIED;

  // Declared at function level because modulus and exponent may point into its vectors until the
  // verification at the end.
  SignatureKey builtIn;
  const bool noModulus = modulus == nullptr || modulusLength == 0;
  const bool noExponent = exponent == nullptr || exponentLength == 0;
  // The built-in key steps in when both parts are missing, a part being missing when it is null or
  // has length 0. One missing part is not filled in, so the halves of two keys are never mixed.
  if (noModulus && noExponent) {
    builtIn = CopyBuiltInKey();
    modulus = builtIn.modulus.data();
    modulusLength = static_cast<uint32_t>(builtIn.modulus.size());
    exponent = builtIn.exponent.data();
    exponentLength = static_cast<uint32_t>(builtIn.exponent.size());
  }

  Vakra::ArchiveLock lock(archive);
  // An archive with a write hook may have changes that its container does not hold yet, so its
  // bytes are not judged.
  if (!lock || lock->container.Empty() || lock->writeHook != nullptr) return false;
  // A key that cannot express the signed block checks nothing: not verified rather than a
  // verdict on the archive.
  if (!Vakra::IsUsableSignatureKey(modulus, modulusLength, exponent, exponentLength)) return false;

  Vakra::AuthContext* context = nullptr;
  if (!Vakra::CreateAuthContext(&context, static_cast<int32_t>(modulusLength),
                                static_cast<int32_t>(exponentLength))) {
    return false;
  }
  Vector<uint8_t> buffer(kChunkSize);
  const System_Vakra::FileHandle& container = lock->container;
  FeedArchiveRange(context, container, lock->archiveBase, lock->archiveEnd, buffer.data());
  // The feeding order is part of what gets verified: archive, text, then tail. The text goes in
  // without its terminating zero.
  if (text != nullptr) Vakra::FeedAuthContext(context, text, std::strlen(text));

  const uint32_t tailLength = static_cast<uint32_t>(context->tailLength);
  uint32_t read = 0;
  // The signature data is read from directly behind the archive's end. When nothing is there the
  // code stays not verified, as for an unsigned archive; a shorter piece is still fed and left to
  // the verification.
  if (!System_Vakra::IOStream::ReadAt(&container, buffer.data(), lock->archiveEnd, tailLength, &read) ||
      read == 0) {
    Vakra::FreeAuthContext(context);
    return false;
  }
  Vakra::FeedAuthContext(context, buffer.data(), std::min(read, tailLength));

  if (!Vakra::VerifyStrongSignature(context, modulus, exponent)) {
    code = ZFILE_AUTH_NOT_AUTHENTIC;
    Vakra::ReportZFileError("ZFileAuthenticateArchiveEx", ZFILE_ERROR_NOT_AUTHENTICATED);
    return false;
  }
  code = ZFILE_AUTH_AUTHENTIC;
  return true;
}

bool ZFileSetBuiltInSignatureKey(const uint8_t* modulus, uint32_t modulusLength, const uint8_t* exponent,
                                 uint32_t exponentLength) {
  BuiltInKeySetting& setting = BuiltInKey();
  // Two null pointers ask for the compiled-in key again, whatever the lengths say.
  if (modulus == nullptr && exponent == nullptr) {
    Quorvane::Thread::ScopedLock lock(setting.mutex);
    setting.Restore();
    return true;
  }
  // Checked before the setting is touched, so a refused key leaves the current one in force.
  if (!Vakra::IsUsableSignatureKey(modulus, modulusLength, exponent, exponentLength)) return false;
  Quorvane::Thread::ScopedLock lock(setting.mutex);
  setting.key.modulus.assign(modulus, modulus + modulusLength);
  setting.key.exponent.assign(exponent, exponent + exponentLength);
  return true;
}

// The lengths hold the buffers' capacities on entry and the key's sizes on success. If either
// buffer is too small, nothing is written and the lengths stay unchanged.
bool ZFileGetBuiltInSignatureKey(uint8_t* modulus, uint32_t* modulusLength, uint8_t* exponent,
                                 uint32_t* exponentLength) {
  if (modulus == nullptr || modulusLength == nullptr || exponent == nullptr || exponentLength == nullptr) return false;
  // Works on one copy, so the sizes checked and the bytes written agree even if another thread
  // sets a new key meanwhile.
  const SignatureKey key = CopyBuiltInKey();
  if (key.modulus.size() > *modulusLength || key.exponent.size() > *exponentLength) return false;
  std::memcpy(modulus, key.modulus.data(), key.modulus.size());
  std::memcpy(exponent, key.exponent.data(), key.exponent.size());
  *modulusLength = static_cast<uint32_t>(key.modulus.size());
  *exponentLength = static_cast<uint32_t>(key.exponent.size());
  return true;
}
