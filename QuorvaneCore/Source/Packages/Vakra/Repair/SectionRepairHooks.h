// How the archive library asks for damaged byte ranges of a container to be fetched again. The
// repair machinery installs its functions here; until then every request answers false, and a
// damaged range stays an error.
#pragma once

#include <cstdint>

namespace System_Vakra {
struct IOStream;
}

namespace Quorvane::Vakra {

struct Archive;

struct SectionRepairHooks {
  // Marks the range of the container for fetching again; true when that was possible.
  bool (*repairSection)(System_Vakra::IOStream* container, uint64_t offset, uint32_t length);
  // Fetches the range of the archive's container again and reads it into buffer; true only when
  // the bytes read now have the expected MD5.
  bool (*repairAndVerifySection)(Archive* archive, void* buffer, uint64_t offset, uint32_t length,
                                 const uint8_t expectedMd5[16]);
};

// Installs the hooks (null removes them); the structure is copied.
void SetSectionRepairHooks(const SectionRepairHooks* hooks);
bool RequestSectionRepair(System_Vakra::IOStream* container, uint64_t offset, uint32_t length);
bool RequestVerifiedSectionRepair(Archive* archive, void* buffer, uint64_t offset, uint32_t length,
                                  const uint8_t expectedMd5[16]);

}  // namespace Quorvane::Vakra
