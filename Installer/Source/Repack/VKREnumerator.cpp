/*
 * Walks the names in an archive through one ZFile enumerator. After a successful Open, callers ask
 * for names until one comes back empty with a good status, which marks the end. The archive
 * pointer is borrowed for error texts and is not closed here.
 */
#include "Repack/VKREnumerator.h"

#include "ScriptModel/ArchiveDisplayName.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {
constexpr uint32_t kEndOfNames = 0;
constexpr uint32_t kEntry = 2;
constexpr uint32_t kAbsentEntry = 4;

Quorvane::STL::String ShownName(Quorvane::Vakra::Archive* archive) {
  return ToForwardSlashes(GetArchiveDisplayName(archive));
}
}  // namespace

VKREnumerator::~VKREnumerator() { Close(); }

InstallerStatus VKREnumerator::Open(Quorvane::Vakra::Archive* archive, const char* folderPrefix, uint32_t flags) {
  if (enumerator_) {
    return InstallerStatus::Error(FormatLocalizedText(
        "{File%sAlreadyOpenedAs%s} {ContactTechSupport} (VKREnumerator::Open)", ShownName(archive).c_str(),
        ShownName(archive_).c_str()));
  }
  ZFileEnumerator* opened = nullptr;
  if (!ZFileOpenArchiveEnumerator(archive, folderPrefix, flags, &opened) || !opened) {
    return InstallerStatus::Error(FormatLocalizedText("{ErrorReading%s} {ContactTechSupport} (VKREnumerator::Open)",
                                                      ShownName(archive).c_str()));
  }
  // Stored only on success, so a failed Open leaves the object closed and ready for another try.
  enumerator_ = opened;
  archive_ = archive;
  return InstallerStatus();
}

InstallerStatus VKREnumerator::Enumerate(Quorvane::STL::String& name, bool& marker) {
  char buffer[1024];
  buffer[0] = '\0';
  const uint32_t status = ZFileEnumeratorNext(enumerator_, buffer, sizeof buffer);
  // Forces a terminator at index 1023, so a name that fills the buffer can still be copied as a
  // string.
  buffer[sizeof buffer - 1] = '\0';
  switch (status) {
    case kEntry:
      name = buffer;
      marker = false;
      return InstallerStatus();
    case kAbsentEntry:
      name = buffer;
      // Lets the caller tell an absent entry from a real one; both return a name and a good
      // status.
      marker = true;
      return InstallerStatus();
    case kEndOfNames:
      // The end is not an error: the empty name is the signal, and marker keeps its old value.
      name.clear();
      return InstallerStatus();
    default:
      return InstallerStatus::Error(FormatLocalizedText("{Error%dReading%s} {ContactTechSupport} (VKREnumerator::Enumerate)",
                                                        static_cast<int>(status), ShownName(archive_).c_str()));
  }
}

InstallerStatus VKREnumerator::Next(Quorvane::STL::String& name) {
  // The marker is dropped, so absent entries come back here looking like ordinary names.
  bool marker = false;
  return Enumerate(name, marker);
}

InstallerStatus VKREnumerator::Close() {
  if (enumerator_) ZFileCloseEnumerator(enumerator_);
  enumerator_ = nullptr;
  archive_ = nullptr;
  return InstallerStatus();
}
