/*
 * Opens arbitrary bytes as a container held in memory and reads the files it lists. Byte 0 is a
 * set of mode bits that picks the open flags, whether a key is cut from the front of the rest, and
 * whether what remains is one archive or a base and patch pair. Reader cuts the fields in order,
 * and MemoryArchive owns buffer, stream and archive while they are read. The signature check comes
 * last, and just for a single archive.
 */
#include <cstring>
#include <string_view>

#include "Archive.h"
#include "IORequest.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileAuthenticate.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/ArchiveWalk.h"

namespace QuorvaneFuzz {

namespace {

namespace Open = Quorvane::Vakra::ArchiveOpenFlag;

constexpr uint32_t kKeepAttributes = 0x40 | 0x80 | 0x100 | 0x200 | 0x1000;

uint32_t OpenFlagsOf(uint8_t mode) {
  uint32_t flags = 0;
  if ((mode & kOpenModeExtendedTables) != 0) flags |= Open::kUseExtendedTables;
  if ((mode & kOpenModeLastHeader) != 0) flags |= Open::kLastValidHeader;
  if ((mode & kOpenModeTablesAtOpen) != 0) flags |= Open::kLoadTablesAtOpen;
  // The attribute bits are added just when the extended tables are asked for too; the mode bit
  // alone changes nothing.
  if ((mode & kOpenModeKeepAttributes) != 0 && (mode & kOpenModeExtendedTables) != 0) flags |= kKeepAttributes;
  if ((mode & kOpenModeNoScan) != 0) flags |= Open::kNoScan;
  return flags;
}

// The input's bytes taken from the front.
struct Reader {
  std::string_view rest;
  // Compares before cutting, so a failed take leaves both the rest and the output as they were.
  bool Take(size_t count, std::string_view* out) {
    if (rest.size() < count) return false;
    *out = rest.substr(0, count);
    rest.remove_prefix(count);
    return true;
  }
  // Little-endian: the loop runs from the last byte down, so 34 12 gives 0x1234. When too few
  // bytes are left it returns 0 and consumes nothing, which a caller can't tell from a stored
  // zero.
  size_t Number(size_t bytes) {
    std::string_view field;
    if (!Take(bytes, &field)) return 0;
    size_t value = 0;
    for (size_t i = bytes; i-- > 0;) value = value << 8 | static_cast<uint8_t>(field[i]);
    return value;
  }
};

// Both fields are views into the fuzz input, so a key must not outlive that buffer.
struct Key {
  std::string_view modulus;
  std::string_view exponent;
};

const uint8_t* BytesOf(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The archive's signature checked with the input's key, given to the call and as the built-in
// key setting: both ways give the same answer.
void Authenticate(Quorvane::Vakra::Archive* archive, const Key* key) {
  uint32_t code = 99;
  if (key == nullptr) {
    // Only the publisher holds the built-in key's private half: nothing here is authentic.
    ZFileAuthenticateArchiveEx(archive, &code, nullptr, 0, nullptr, 0, nullptr);
    QV_FUZZ_CHECK(code == ZFILE_AUTH_NOT_VERIFIED || code == ZFILE_AUTH_NOT_AUTHENTIC);
    return;
  }
  const auto modulusLength = static_cast<uint32_t>(key->modulus.size());
  const auto exponentLength = static_cast<uint32_t>(key->exponent.size());
  const bool authentic = ZFileAuthenticateArchiveEx(archive, &code, BytesOf(key->modulus), modulusLength,
                                                    BytesOf(key->exponent), exponentLength, nullptr);
  QV_FUZZ_CHECK(authentic == (code == ZFILE_AUTH_AUTHENTIC));
  QV_FUZZ_CHECK(code == ZFILE_AUTH_NOT_VERIFIED || code == ZFILE_AUTH_NOT_AUTHENTIC || code == ZFILE_AUTH_AUTHENTIC);
  if (!ZFileSetBuiltInSignatureKey(BytesOf(key->modulus), modulusLength, BytesOf(key->exponent), exponentLength)) {
    // A key the setting refuses cannot check anything.
    QV_FUZZ_CHECK(code == ZFILE_AUTH_NOT_VERIFIED);
    return;
  }
  uint32_t builtIn = 99;
  ZFileAuthenticateArchiveEx(archive, &builtIn, nullptr, 0, nullptr, 0, nullptr);
  // Passes an empty key before the answers are compared, so that this input's key does not stay in
  // the setting for the next one.
  QV_FUZZ_CHECK(ZFileSetBuiltInSignatureKey(nullptr, 0, nullptr, 0));
  QV_FUZZ_CHECK(builtIn == code);
}

// One container opened from memory; null when it does not open.
class MemoryArchive {
 public:
  MemoryArchive(std::string_view bytes, const char* name, int32_t priority, uint32_t flags) : bytes_(bytes.size()) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(bytes_.Data(), bytes.data(), bytes.size());
    QV_FUZZ_CHECK(System_Vakra::OpenMemoryStream(&stream_, &bytes_));
    if (!ZFileOpenArchiveOnStream(stream_, name, priority, flags, &archive_)) archive_ = nullptr;
    if (archive_ != nullptr) QV_FUZZ_CHECK(archive_->references.load() > 0);
  }
  // The archive reads through the stream and the stream through the buffer, so they are closed in
  // that order; bytes_ is destroyed after this body has run.
  ~MemoryArchive() {
    if (archive_ != nullptr) ZFileCloseArchive(archive_);
    ZFileCloseFile(stream_);
  }
  Quorvane::Vakra::Archive* Get() const { return archive_; }

 private:
  System_Vakra::MemoryBuffer bytes_;
  System_Vakra::FileHandle* stream_ = nullptr;
  Quorvane::Vakra::Archive* archive_ = nullptr;
};

}  // namespace

int OpenArchiveFromMemory(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  Reader input{std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)};
  Key key;
  const bool keyed = (mode & kOpenModeKey) != 0;
  // Each length is read before Take cuts its field: 02 00 AA BB 01 03 gives modulus AA BB and
  // exponent 03. A length larger than the rest ends the input here.
  if (keyed && (!input.Take(input.Number(2), &key.modulus) || !input.Take(input.Number(1), &key.exponent))) return 0;
  const uint64_t seed = SeedOf(data, size);
  if ((mode & kOpenModePatchPair) != 0) {
    // A base archive and a patch archive above it: patch entries read as the patched files.
    std::string_view base;
    if (!input.Take(std::min(input.Number(4), input.rest.size()), &base)) return 0;
    MemoryArchive lower(base, "base.vkr", 0, OpenFlagsOf(mode));
    // Declared second, so the patch is closed before the base. Either one may fail to open and the
    // other is still read.
    MemoryArchive upper(input.rest, "patch.vkr", 1, OpenFlagsOf(mode));
    if (upper.Get() != nullptr) ReadEveryListedFile(upper.Get(), seed, true);
    if (lower.Get() != nullptr) ReadEveryListedFile(lower.Get(), seed);
    return 0;
  }
  MemoryArchive archive(input.rest, "fuzz.vkr", 0, OpenFlagsOf(mode));
  if (archive.Get() == nullptr) return 0;
  ReadEveryListedFile(archive.Get(), seed);
  if ((mode & kOpenModeAuthenticate) != 0) Authenticate(archive.Get(), keyed ? &key : nullptr);
  return 0;
}

}  // namespace QuorvaneFuzz
