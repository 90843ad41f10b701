/*
 * Reads the patch list stored in an archive and answers lookups by the digest of the wanted file.
 * Loading pulls the whole entry into memory, splits it into lines and turns each into a record of
 * digests and names, filed under its target digest. FindPatchRecord then hands out copies of these
 * records.
 */
#include "ScriptModel/InstallerPatchList.h"

#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/ArchiveEntryFile.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextScanner.h"
#include "ScriptModel/TextUtilities.h"

namespace {

// Any other character counts as 0, so a bad digit is not reported.
uint8_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

// The whole entry, refused when it is larger than a list may be or cannot be read in full.
InstallerStatus ReadWholeEntry(Quorvane::Vakra::Archive* archive, const char* name, Quorvane::STL::String& out) {
  ArchiveEntryFile file;
  InstallerStatus status = file.Open(name, archive);
  if (status.IsError()) return status;
  const uint64_t size = ZFileGetFileSize(file.GetHandle());
  char archiveName[1024] = "";
  ZFileGetArchiveName(archive, archiveName, sizeof archiveName);
  // Checked before the buffer is allocated and before the size is narrowed to 32 bits for the
  // read.
  if (size > kMaxInstallerPatchListBytes) {
    return InstallerStatus(InstallerStatus::kError,
                           FormatLocalizedText("{Error%dReading%sInArchive%s} {ContactTechSupport} (VKRFile::ReadWholeFile)",
                                               0, name, archiveName),
                           Action(Action::kFileError, ""));
  }
  out.assign(static_cast<size_t>(size), '\0');
  uint32_t read = 0;
  // An empty entry skips the read and succeeds with empty text. A short read counts as a failure,
  // and the partial text is cleared so no caller can parse it.
  if (size > 0 && (!ZFileReadFile(file.GetHandle(), out.data(), static_cast<uint32_t>(size), &read) || read != size)) {
    out.clear();
    return InstallerStatus(InstallerStatus::kError,
                           FormatLocalizedText("{Error%dReading%sInArchive%s} {ContactTechSupport} (VKRFile::ReadWholeFile)",
                                               static_cast<int>(ZFileGetLastError()), name, archiveName),
                           Action(Action::kFileError, ""));
  }
  return InstallerStatus();
}

}  // namespace

// The pointer leads into the list itself, so it is good only as long as the list keeps that
// record.
const InstallerPatchRecord* InstallerPatchList::Find(const MD5Digest& target) const {
  auto it = records_.find(target);
  return it == records_.end() ? nullptr : &it->second;
}

// Two digits make one byte, high half first: "a3" gives 10 << 4 | 3, which is 163. A text of any
// length other than two digits per byte leaves the digest all zero.
MD5Digest& ParseMD5Hex(MD5Digest& digest, const Quorvane::STL::String& text) {
  digest.fill(0);
  if (text.size() != 2 * digest.size()) return digest;
  for (size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
  }
  return digest;
}

// Fields are separated by semicolons: target digest, source digest, source name, patch digest,
// patch name. The returned status comes from attaching the text, not from the content of the
// lines.
InstallerStatus ParseInstallerPatchList(InstallerPatchList& list, const char* text, uint32_t length) {
  TextScanner scanner;
  InstallerStatus status;
  status.MergeWorse(scanner.Attach(text, length));
  while (!scanner.AtEnd()) {
    const Quorvane::STL::String line = scanner.ReadLine();
    // Skips blank lines and single stray characters, which would otherwise be filed as records.
    if (line.size() < 2) continue;
    InstallerPatchRecord record;
    ParseMD5Hex(record.targetDigest, GetDelimitedField(line.c_str(), ';', 0));
    ParseMD5Hex(record.sourceDigest, GetDelimitedField(line.c_str(), ';', 1));
    record.sourceName = GetDelimitedField(line.c_str(), ';', 2);
    ParseMD5Hex(record.patchDigest, GetDelimitedField(line.c_str(), ';', 3));
    record.patchName = GetDelimitedField(line.c_str(), ';', 4);
    list.Set(record.targetDigest, record);
  }
  return status;
}

// Records are added to what the list already holds; if the entry cannot be read, the list is left
// as it was.
InstallerStatus LoadInstallerPatchList(InstallerPatchList& list, Quorvane::Vakra::Archive* archive) {
  Quorvane::STL::String text;
  InstallerStatus status = ReadWholeEntry(archive, kInstallerPatchListName, text);
  if (status.IsError()) return status;
  status.MergeWorse(ParseInstallerPatchList(list, text.data(), static_cast<uint32_t>(text.size())));
  return status;
}

// With a null out this only tests whether a record exists. When nothing is found, out keeps its
// old content.
bool FindPatchRecord(const InstallerPatchList& list, const MD5Digest& target, InstallerPatchRecord* out) {
  if (list.Empty()) return false;
  const InstallerPatchRecord* record = list.Find(target);
  if (record == nullptr) return false;
  if (out != nullptr) *out = *record;
  return true;
}
