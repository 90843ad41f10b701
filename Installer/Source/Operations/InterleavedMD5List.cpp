/*
 * Loads MD5 digests grouped under 32-bit keys from an archive entry and answers lookups by key.
 * ReadFrom takes a 12-byte header and then the whole body in one read, and indexes the body's
 * records in runs_ without copying the digests. The runs point into body_, so they stay usable
 * only until the list is released or read again. LoadInterleavedMD5List therefore releases the old
 * content before it reads.
 */
#include "Operations/InterleavedMD5List.h"

#include <cstring>

#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/LocalizedText.h"

namespace {

constexpr uint64_t kHeaderBytes = 12;
constexpr uint64_t kRecordHeaderBytes = 12;
constexpr uint64_t kDigestBytes = 16;

// Little-endian whatever the host's byte order, with no alignment needed: bytes 01 02 00 00 give 1
// + 2 * 256 = 513.
uint32_t Load32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 | static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

InstallerStatus ListError(const char* format, const char* name) {
  return InstallerStatus(InstallerStatus::kError, FormatLocalizedText(format, name));
}

bool ReadEntry(void* context, void* buffer, uint32_t count, uint32_t* read) {
  return ZFileReadFile(static_cast<ZFileHandle*>(context), buffer, count, read);
}

}  // namespace

void InterleavedMD5List::Release() {
  runs_.clear();
  body_.clear();
  body_.shrink_to_fit();
}

InstallerStatus InterleavedMD5List::ReadFrom(ReadFunction read, void* context, uint64_t available, const char* name) {
  uint8_t header[kHeaderBytes];
  uint32_t got = 0;
  if (!read(context, header, kHeaderBytes, &got) || got != kHeaderBytes) {
    return ListError("{CouldntOpenFile%s} (ReadInterleavedMD5List-Header)", name);
  }
  const uint64_t records = Load32(header + 4);
  const uint64_t digests = Load32(header + 8);
  // Both counts are below 2^32, so the size cannot overflow 64 bits; a body larger than the entry
  // (or than one read can give) is a lie about the counts and is refused before allocating.
  const uint64_t bodyBytes = kDigestBytes * digests + kRecordHeaderBytes * records;
  // An entry shorter than the header leaves 0 instead of wrapping round. Two records with three
  // digests in all need 16 * 3 + 12 * 2 = 72 body bytes.
  const uint64_t remaining = available >= kHeaderBytes ? available - kHeaderBytes : 0;
  if (bodyBytes > remaining || bodyBytes > UINT32_MAX) {
    return ListError("{CouldntOpenFile%s} (ReadInterleavedMD5List-MD5 Count)", name);
  }
  body_.resize(static_cast<size_t>(bodyBytes));
  got = 0;
  // An empty body is valid and needs no read. A short read releases the buffer, so no partial list
  // remains.
  if (bodyBytes != 0 && (!read(context, body_.data(), static_cast<uint32_t>(bodyBytes), &got) || got != bodyBytes)) {
    Release();
    return ListError("{CouldntOpenFile%s} (ReadInterleavedMD5List-MD5 Count)", name);
  }
  uint64_t offset = 0;
  uint64_t taken = 0;
  // The walk ends once the header's digest count is reached or too few bytes are left for another
  // record header.
  while (taken < digests && bodyBytes - offset >= kRecordHeaderBytes) {
    const uint8_t* record = body_.data() + offset;
    const uint32_t key = Load32(record);
    const uint64_t count = Load32(record + 8);
    // Computed in 64 bits, so a huge count cannot wrap and slip past the next test; three digests
    // take 12 + 48 = 60 bytes.
    const uint64_t recordBytes = kRecordHeaderBytes + kDigestBytes * count;
    // A record that runs past the body ends the walk.
    if (recordBytes > bodyBytes - offset) break;
    // The body is under 2^32 bytes and a digest takes 16, so count is below 2^28 here and fits in
    // int32_t.
    runs_.emplace(key, MD5Run{static_cast<int32_t>(count), record + kRecordHeaderBytes});
    taken += count;
    offset += recordBytes;
  }
  return InstallerStatus();
}

MD5Run InterleavedMD5List::Find(uint32_t key) const {
  auto found = runs_.find(key);
  return found == runs_.end() ? MD5Run{} : found->second;
}

InterleavedMD5List& GetInterleavedMD5List() {
  static InterleavedMD5List list;
  return list;
}

InstallerStatus LoadInterleavedMD5List(InterleavedMD5List& list, Quorvane::Vakra::Archive* archive, const char* name) {
  list.Release();
  return ReadInterleavedMD5List(list, archive, name);
}

InstallerStatus ReadInterleavedMD5List(InterleavedMD5List& list, Quorvane::Vakra::Archive* archive, const char* name) {
  ZFileHandle* entry = nullptr;
  // An absent entry is not an error: the default status is returned and the list is left as it
  // was.
  if (ZFileOpenFile(archive, name, 0, &entry) == 0 || entry == nullptr) return InstallerStatus();
  const InstallerStatus status = list.ReadFrom(&ReadEntry, entry, ZFileGetFileSize(entry), name);
  ZFileCloseFile(entry);
  return status;
}

MD5Run FindMD5Run(const InterleavedMD5List& list, uint32_t key) { return list.Find(key); }
