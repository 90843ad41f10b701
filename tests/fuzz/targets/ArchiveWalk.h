// What the archive fuzz targets do with an archive that opened: every file its listfile names is
// opened through the archive API and read in full and at ranges chosen by the seed, within a
// byte budget so that one input stays fast whatever sizes its tables claim.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Vakra {
struct Archive;
}

namespace QuorvaneFuzz {

// With everyArchive the names are opened through every open archive, highest priority first, as
// a patch entry finds its base.
void ReadEveryListedFile(Quorvane::Vakra::Archive* archive, uint64_t seed, bool everyArchive = false);

// A seed for the ranges from the input's bytes.
uint64_t SeedOf(const uint8_t* data, size_t size);

}  // namespace QuorvaneFuzz
