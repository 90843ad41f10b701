// The repack pipeline's archive wrappers behind the entries that the script model and the
// operations open, registered before main. Nothing calls into this file, so it is a start-up
// object on each program's link line.
#include "Repack/VKRFile.h"
#include "ScriptModel/ArchiveEntryFile.h"

namespace {

class WrapperEntries final : public ArchiveEntryOpener {
 public:
  InstallerStatus Open(const char* name, Quorvane::Vakra::Archive* archive, System_Vakra::FileHandle** out) override {
    // No digest: the entry is looked up by name alone.
    static const uint8_t kNoDigest[16] = {};
    return VKRFile::OpenFileHandle(name, kNoDigest, archive, 0, out);
  }
};

WrapperEntries gEntries;

struct ArchiveEntriesRegistration {
  ArchiveEntriesRegistration() { RegisterArchiveEntryOpener(&gEntries); }
};
const ArchiveEntriesRegistration registerArchiveEntries;

}  // namespace
