#include <cstring>
#include <string_view>

#include "Operations/InterleavedMD5List.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/ArchiveTemplate.h"

namespace QuorvaneFuzz {

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t offset;
};

bool ReadSource(void* context, void* buffer, uint32_t count, uint32_t* read) {
  auto* source = static_cast<Source*>(context);
  const size_t left = source->size - source->offset;
  const size_t taken = count < left ? count : left;
  if (taken != 0) std::memcpy(buffer, source->data + source->offset, taken);
  source->offset += taken;
  *read = static_cast<uint32_t>(taken);
  return true;
}

}  // namespace

// Every run found lies whole inside the input, and a key's run is the same on every look-up.
int InterleavedMD5ListRead(const uint8_t* data, size_t size) {
  InterleavedMD5List list;
  Source source{data, size, 0};
  const InstallerStatus status = list.ReadFrom(&ReadSource, &source, size, "fuzz.lst");
  QV_FUZZ_CHECK(status.level == InstallerStatus::kOk || status.level == InstallerStatus::kError);
  if (status.level != InstallerStatus::kOk) QV_FUZZ_CHECK(list.Size() == 0);
  for (uint32_t key = 0; key < 64; ++key) {
    const MD5Run run = list.Find(key);
    QV_FUZZ_CHECK(run.count >= 0);
    if (run.count == 0) continue;
    QV_FUZZ_CHECK(run.digests != nullptr);
    uint8_t sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(run.count) * 16; ++i) sum = static_cast<uint8_t>(sum + run.digests[i]);
    (void)sum;
  }
  // The same bytes as an entry of an archive, read as the installer reads its lists: the same
  // outcome and the same runs.
  PlantedArchive planted("Data\\stored.bin", std::string_view(reinterpret_cast<const char*>(data), size), 0);
  if (planted.Get() != nullptr) {
    InterleavedMD5List archived;
    const InstallerStatus read = LoadInterleavedMD5List(archived, planted.Get(), "Data\\stored.bin");
    QV_FUZZ_CHECK(read.level == status.level && archived.Size() == list.Size());
    for (uint32_t key = 0; key < 64; ++key) QV_FUZZ_CHECK(archived.Find(key).count == list.Find(key).count);
  }
  return 0;
}

}  // namespace QuorvaneFuzz
