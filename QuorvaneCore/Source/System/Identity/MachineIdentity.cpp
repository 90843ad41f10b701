// The identity record and its digest.
#include "Quorvane/Sys/MachineIdentity.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/System.h"

namespace Quorvane::System {

namespace {

// Offsets of the record's fields.
constexpr size_t kHostName = 0;
constexpr size_t kHostNameSize = 256;
constexpr size_t kEthernet = 256;
constexpr size_t kCpuInfo = 264;
// The processor record has the 16 bytes from 264 up to here; with a larger CpuInfo, the later
// memory store would overwrite its tail.
constexpr size_t kMemory = 280;
constexpr size_t kVolume = 288;

}  // namespace

// Total size, not free space, of the volume holding the current directory, so the identity can
// change with the working directory. Any failure gives 0.
uint64_t GetWorkingVolumeSize() {
  char folder[PATH_MAX];
  if (realpath(".", folder) == nullptr) return 0;
  struct statvfs volume{};
  if (statvfs(folder, &volume) != 0) return 0;
  uint64_t bytes = 0;
  // f_blocks counts in f_frsize units; f_bsize serves only when that is zero.
  const uint64_t unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  if (__builtin_mul_overflow(static_cast<uint64_t>(volume.f_blocks), unit, &bytes)) return 0;
  return bytes;
}

void BuildIdentityRecord(uint8_t record[kIdentityRecordSize]) {
  // The digest covers the whole record, so bytes that no field fills must be zero for repeated
  // runs to agree.
  std::memset(record, 0, kIdentityRecordSize);
  char* name = reinterpret_cast<char*>(record + kHostName);
  // The byte held back stays zero from the memset, so a name cut to 255 bytes is still terminated.
  if (gethostname(name, kHostNameSize - 1) != 0 || name[0] == '\0') {
    std::memset(name, 0, kHostNameSize);
    std::memcpy(name, "<unknown>", sizeof "<unknown>");
  }
  GetPrimaryEthernetAddress(record + kEthernet);
  CpuInfo cpu{};
  GetCpuInfo(&cpu);
  // The fields are native words, as the processor record is laid out in memory.
  std::memcpy(record + kCpuInfo, &cpu, sizeof cpu);
  const uint64_t memory = static_cast<uint64_t>(GetPhysicalMemory());
  std::memcpy(record + kMemory, &memory, sizeof memory);
  const uint64_t volume = GetWorkingVolumeSize();
  std::memcpy(record + kVolume, &volume, sizeof volume);
}

void ComputeMachineIdentity(MachineIdentity* out) {
  uint8_t record[kIdentityRecordSize];
  BuildIdentityRecord(record);
  uint8_t digest[Hash::kSHA1DigestSize];
  Hash::SHA1(digest, record, sizeof record);
  std::memcpy(out->bytes, digest, sizeof out->bytes);
}

bool GetMachineIdentity(MachineIdentity* out) {
  ComputeMachineIdentity(out);
  return true;
}

}  // namespace Quorvane::System
