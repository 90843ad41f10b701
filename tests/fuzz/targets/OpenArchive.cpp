#include <cstring>

#include "Archive.h"
#include "IORequest.h"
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
  if ((mode & kOpenModeKeepAttributes) != 0 && (mode & kOpenModeExtendedTables) != 0) flags |= kKeepAttributes;
  if ((mode & kOpenModeNoScan) != 0) flags |= Open::kNoScan;
  return flags;
}

}  // namespace

int OpenArchiveFromMemory(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  System_Vakra::MemoryBuffer bytes(size - 1);
  if (size > 1) std::memcpy(bytes.Data(), data + 1, size - 1);
  System_Vakra::FileHandle* stream = nullptr;
  QV_FUZZ_CHECK(System_Vakra::OpenMemoryStream(&stream, &bytes));
  Quorvane::Vakra::Archive* archive = nullptr;
  if (ZFileOpenArchiveOnStream(stream, "fuzz.vkr", 0, OpenFlagsOf(mode), &archive)) {
    QV_FUZZ_CHECK(archive != nullptr);
    ReadEveryListedFile(archive, SeedOf(data, size));
    if ((mode & kOpenModeAuthenticate) != 0) {
      uint32_t code = 99;
      ZFileAuthenticateArchiveEx(archive, &code, nullptr, 0, nullptr, 0, nullptr);
      QV_FUZZ_CHECK(code == ZFILE_AUTH_NOT_VERIFIED || code == ZFILE_AUTH_NOT_AUTHENTIC);
    }
    ZFileCloseArchive(archive);
  }
  ZFileCloseFile(stream);
  return 0;
}

}  // namespace QuorvaneFuzz
