// Archive objects: construction, references and the final release.
#include <atomic>

#include "Quorvane/Vakra/Archive.h"
#include "Quorvane/Vakra/ArchiveRegistry.h"
#include "Quorvane/Vakra/NewZerofill.h"

namespace Quorvane::Vakra {

namespace {

// Shared by all threads; relaxed order is enough because the counter just hands out distinct
// numbers and publishes no other data.
std::atomic<int32_t> gNextSequence{0};

// Folds ASCII letters alone, independent of the locale; other bytes stay as they are.
constexpr char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Deleter for table pointers that start out null: they need a callable one of the right type, and
// there is nothing to free.
template <typename Table>
void NoTable(Table*) {}

}  // namespace

// Orders names without regard to ASCII case, so "AB" and "ab" are one key. When one name is a
// prefix of the other, the shorter comes first.
bool NameLess::operator()(const STL::String& a, const STL::String& b) const {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is signed.
    const auto x = static_cast<unsigned char>(FoldCase(a[i]));
    const auto y = static_cast<unsigned char>(FoldCase(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

Archive::Archive() : bet(nullptr, &NoTable<BetTable>), het(nullptr, &NoTable<HetTable>) {}

Archive::~Archive() = default;

Archive* NewArchive(int32_t priority, uint32_t openFlags) {
  Archive* archive = NewZerofill<Archive>();
  archive->priority = priority;
  archive->sequence = gNextSequence.fetch_add(1, std::memory_order_relaxed);
  archive->openFlags = openFlags;
  return archive;
}

void AddArchiveRef(Archive* archive) {
  archive->clients.fetch_add(1, std::memory_order_relaxed);
  archive->references.fetch_add(1, std::memory_order_relaxed);
}

bool ReleaseArchive(Archive* archive) {
  // fetch_sub returns the count before the decrement, so 1 marks the last reference.
  // Acquire-release order makes the other holders' writes visible here before destruction.
  if (archive->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return true;
  if (!BeginArchiveDestruction(archive)) return true;
  // Nothing else holds the archive now; the lock only keeps table writes under it as
  // everywhere else. The registry mutex is not held, so the hook's I/O blocks no other archive.
  bool result = true;
  // Kept apart from result, which is also true when there was no hook to run.
  bool changesWritten = false;
  if (archive->writeHook != nullptr) {
    // The lock's scope closes before the archive is deleted, since the mutex lies inside it.
    ScopedLock lock(archive->mutex);
    result = archive->writeHook(archive);
    changesWritten = result;
  }
  DestroyArchive(archive, changesWritten);
  DeleteZerofill(archive);
  return result;
}

bool ReleaseArchiveIfAny(Archive* archive) { return archive != nullptr && ReleaseArchive(archive); }

bool CloseArchiveHandle(Archive* archive) {
  // Must precede the release, which may delete the archive.
  archive->clients.fetch_sub(1, std::memory_order_relaxed);
  return ReleaseArchive(archive);
}

void DestroyArchive(Archive* archive, bool changesWritten) {
  (void)changesWritten;
  archive->bet.reset();
  archive->het.reset();
  archive->container.Reset();
}

}  // namespace Quorvane::Vakra
