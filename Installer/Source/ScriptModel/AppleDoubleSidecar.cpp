/*
 * Finds, reads and writes the sidecar that holds a file's Finder information and resource fork.
 * Read loads the bytes and lets Parse check them into a Contents; Write lets Build lay out a
 * Contents and then swaps the new file in. The accessors at the end work only on a Contents in
 * memory, so a change reaches the disk only through Write. Parse takes entries in any order and
 * skips ids it does not know, while Build writes just its two, so reading and writing back drops
 * the others.
 */
#include "AppleDoubleSidecar.h"

#include <atomic>
#include <cstring>

#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"

namespace {

using Text = Quorvane::STL::String;
namespace Bytes = Quorvane::Bytes;

constexpr size_t kHeaderSize = 26;  // magic, version, 16 bytes of filler, entry count
// Entry id, offset and length, four bytes each.
constexpr size_t kDescriptorSize = 12;
constexpr uint16_t kMaxEntries = 64;

// Both kinds of slash count. Returns npos when the path is a bare name.
size_t LastSeparator(const char* path) {
  size_t at = Text::npos;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\') at = i;
  }
  return at;
}

}  // namespace

// The second character is read only after a leading dot, so an empty name is fine.
bool AppleDoubleSidecar::IsSidecarName(const char* name) { return name[0] == '.' && name[1] == '_'; }

Text AppleDoubleSidecar::PathFor(const char* path) {
  if (path == nullptr || path[0] == '\0') return Text();
  const size_t separator = LastSeparator(path);
  const char* name = separator == Text::npos ? path : path + separator + 1;
  // "." and ".." name folders by position, so a sidecar name made from them would belong to no
  // file.
  if (name[0] == '\0' || IsSidecarName(name) || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return Text();
  }
  // The separator stays with the folder part: "data/x" keeps "data/" and becomes "data/._x", while
  // a bare "x" becomes "._x".
  Text result(path, separator == Text::npos ? 0 : separator + 1);
  result += "._";
  result += name;
  return result;
}

// Works on a local Contents and hands it over at the end, so a failure leaves out untouched.
// Neither entry is required: a header with a count of 0 parses to zeroed Finder information and an
// empty fork.
bool AppleDoubleSidecar::Parse(const uint8_t* data, size_t size, Contents& out) {
  Bytes::ByteCursor cursor(data, size);
  uint32_t magic = 0, version = 0;
  uint16_t count = 0;
  if (!cursor.ReadBE32(magic) || magic != kMagic || !cursor.ReadBE32(version) || version != kVersion ||
      !cursor.Skip(16) || !cursor.ReadBE16(count) || count > kMaxEntries) {
    return false;
  }
  Contents parsed;
  bool sawFinderInfo = false, sawFork = false;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t id = 0, offset = 0, length = 0;
    if (!cursor.ReadBE32(id) || !cursor.ReadBE32(offset) || !cursor.ReadBE32(length)) return false;
    // The offset is tested first, so the subtraction cannot wrap, and no sum is formed that could
    // overflow. With 100 bytes of data, offset 90 and length 20 fail because 20 > 10. Entries with
    // unknown ids must pass this too.
    if (offset > size || length > size - offset) return false;
    if (id == kEntryFinderInfo) {
      // Writers may add extended attributes after the 32 bytes; shorter is damage.
      if (sawFinderInfo || length < kFinderInfoSize) return false;
      std::memcpy(parsed.finderInfo, data + offset, kFinderInfoSize);
      sawFinderInfo = true;
    } else if (id == kEntryResourceFork) {
      if (sawFork) return false;
      parsed.resourceFork.assign(data + offset, data + offset + length);
      sawFork = true;
    }
  }
  out = std::move(parsed);
  return true;
}

void AppleDoubleSidecar::Build(const Contents& contents, Quorvane::STL::Vector<uint8_t>& out) {
  // 26 + 2 * 12 = 50, which puts the fork at 50 + 32 = 82; a fork of 10 bytes makes a file of 92.
  const size_t finderOffset = kHeaderSize + 2 * kDescriptorSize;
  const size_t forkOffset = finderOffset + kFinderInfoSize;
  // Filling with zeros also sets the 16 filler bytes, which nothing below writes.
  out.assign(forkOffset + contents.resourceFork.size(), 0);
  uint8_t* p = out.data();
  Bytes::StoreBE32(p, kMagic);
  Bytes::StoreBE32(p + 4, kVersion);
  Bytes::StoreBE16(p + 24, 2);
  Bytes::StoreBE32(p + 26, kEntryFinderInfo);
  Bytes::StoreBE32(p + 30, static_cast<uint32_t>(finderOffset));
  Bytes::StoreBE32(p + 34, kFinderInfoSize);
  // The fork goes last, so it can change length without moving anything else.
  Bytes::StoreBE32(p + 38, kEntryResourceFork);
  Bytes::StoreBE32(p + 42, static_cast<uint32_t>(forkOffset));
  Bytes::StoreBE32(p + 46, static_cast<uint32_t>(contents.resourceFork.size()));
  std::memcpy(p + finderOffset, contents.finderInfo, kFinderInfoSize);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!contents.resourceFork.empty()) {
    std::memcpy(p + forkOffset, contents.resourceFork.data(), contents.resourceFork.size());
  }
}

AppleDoubleSidecar::ReadResult AppleDoubleSidecar::Read(const char* path, Contents& out) {
  // Cleared first, so a caller's old contents survive no outcome, damage included.
  out = Contents();
  const Text sidecar = PathFor(path);
  if (sidecar.empty()) return ReadResult::kMissing;
  const int kind = Quorvane::File::Exists(sidecar.c_str());
  if (kind == Quorvane::File::kKindMissing) return ReadResult::kMissing;
  if (kind != Quorvane::File::kKindFile) return ReadResult::kDamaged;
  // The size is checked before loading, so an oversized file is never brought into memory. The
  // test for a negative size must precede the cast, which would turn it into a huge number.
  Quorvane::File::FileInfo info{};
  if (!Quorvane::File::GetFileInfo(sidecar.c_str(), &info) || info.size < 0 ||
      static_cast<uint64_t>(info.size) > kMaxSidecarSize) {
    return ReadResult::kDamaged;
  }
  char* data = nullptr;
  uint32_t size = 0;
  if (!Quorvane::File::LoadFile(sidecar.c_str(), &data, &size, 0)) return ReadResult::kDamaged;
  const bool parsed = Parse(reinterpret_cast<const uint8_t*>(data), size, out);
  // Parse has copied what it keeps, so the buffer is released on success and failure alike.
  QV_FREE(data);
  return parsed ? ReadResult::kRead : ReadResult::kDamaged;
}

bool AppleDoubleSidecar::Write(const char* path, const Contents& contents) {
  const Text sidecar = PathFor(path);
  if (sidecar.empty()) return false;
  Quorvane::STL::Vector<uint8_t> bytes;
  Build(contents, bytes);
  char temporary[1100];
  static std::atomic<uint32_t> counter{0};
  // The process id and the counter keep concurrent writers apart: the first write of process 123
  // for "x" uses "._x.123.0.tmp", in the same folder as the sidecar.
  Quorvane::String::Format(temporary, sizeof temporary, "%s.%d.%u.tmp", sidecar.c_str(),
                           Quorvane::System::GetProcessId(), counter.fetch_add(1));
  // A file left by an earlier process with the same id would make the create-new open fail.
  Quorvane::File::Delete(temporary);
  Quorvane::File::StreamRecord* file = nullptr;
  if (!Quorvane::File::Open(temporary,
                            Quorvane::File::OpenRead | Quorvane::File::OpenWrite | Quorvane::File::OpenCreateNew,
                            &file)) {
    return false;
  }
  bool ok = Quorvane::File::WriteExact(file, bytes.data(), static_cast<uint32_t>(bytes.size())) &&
            Quorvane::File::Flush(file);
  // Close stands first in the expression, so the file is closed even when writing failed.
  ok = Quorvane::File::Close(file) && ok;
  // The sidecar is replaced whole: the old one goes only once the new one is complete.
  if (ok && Quorvane::File::Exists(sidecar.c_str()) != Quorvane::File::kKindMissing) {
    ok = Quorvane::File::Delete(sidecar.c_str());
  }
  if (ok && Quorvane::File::Move(temporary, sidecar.c_str())) return true;
  // Every failure after the open ends here, so no temporary file is left on purpose.
  Quorvane::File::Delete(temporary);
  return false;
}

// The first byte is the most significant: the bytes "TEXT" load as 0x54455854.
uint32_t AppleDoubleSidecar::Type(const Contents& contents) { return Bytes::LoadBE32(contents.finderInfo); }
uint32_t AppleDoubleSidecar::Creator(const Contents& contents) { return Bytes::LoadBE32(contents.finderInfo + 4); }
uint16_t AppleDoubleSidecar::FinderFlags(const Contents& contents) { return Bytes::LoadBE16(contents.finderInfo + 8); }
void AppleDoubleSidecar::SetType(Contents& contents, uint32_t type) { Bytes::StoreBE32(contents.finderInfo, type); }
void AppleDoubleSidecar::SetCreator(Contents& contents, uint32_t creator) {
  Bytes::StoreBE32(contents.finderInfo + 4, creator);
}
void AppleDoubleSidecar::SetFinderFlags(Contents& contents, uint16_t flags) {
  Bytes::StoreBE16(contents.finderInfo + 8, flags);
}
