/*
 * Builds the list of files a patch changes from the text lists in its archive. ParsePatchListText
 * adds the entries under their destination path, with forward slashes; the other parsers then look
 * entries up by path to drop them or set flags. ReadPatchLists keeps the order this needs: the
 * optional list, for one, marks only entries that the hard disk list has already set onDisk. One
 * path can have several entries, so look-ups go over a range. The delete list stands apart, with a
 * container of its own. Paths taken from the patch, hard disk and delete lists are checked before
 * use, and a refused one ends the reading of that list.
 */
#include "PatchTranslation/PatchLists.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "LineEnds.h"
#include "PatchFileText.h"
#include "PatchPaths.h"
#include "PatchTranslation/ProductArchiveNames.h"
#include "Quorvane/Sys/TextHash.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

using View = std::string_view;

// Folds ASCII letters only, whatever the locale; all other bytes stay as they are.
inline char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// As strcasecmp orders NUL-free text: byte by byte after folding ASCII case, a prefix first.
// Equal bytes fold alike, so runs of them are skipped eight at a time.
int CompareFolded(const char* a, size_t aLength, const char* b, size_t bLength) {
  const size_t common = aLength < bLength ? aLength : bLength;
  size_t i = 0;
  while (i < common) {
    // memcpy loads the eight bytes without any demand on alignment. A block that differs decides
    // nothing, as the difference may be one of case: one byte is compared, and the next round
    // tries eight bytes again from there.
    if (common - i >= 8) {
      uint64_t x;
      uint64_t y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x == y) {
        i += 8;
        continue;
      }
    }
    // Compared as unsigned, so bytes above 0x7F sort after ASCII.
    const unsigned char x = static_cast<unsigned char>(Fold(a[i]));
    const unsigned char y = static_cast<unsigned char>(Fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
    ++i;
  }
  return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

bool EqualFolded(View a, View b) { return CompareFolded(a.data(), a.size(), b.data(), b.size()) == 0; }

// Where the extension begins: after the file name's last ".", or the end when it has none.
size_t ExtensionStart(const STL::String& path) {
  // Stops at the last separator, so a dot in a folder name is no extension: "a.b/c" gives 5, its
  // full length, while "a/b.tar.gz" gives 8, the start of "gz".
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '.') return i;
    if (c == '/' || c == '\\') break;
  }
  return path.size();
}

// Calls each(line) for every line of two characters or more.
template <typename Each>
void ForEachLine(const char* text, size_t length, Each&& each) {
  size_t position = 0;
  while (position < length) {
    const size_t end = FindLineEnd(text, position, length);
    // The view points into the caller's text, so whatever is kept has to be copied.
    const View line(text + position, end - position);
    position = SkipLineEnd(text, end, length);
    // A callback that returns false ends the walk. Its reason must already be in the caller's
    // status, as nothing is returned here.
    if (line.size() >= 2 && !each(line)) return;
  }
}

// Field n of a ";" separated line; empty when the line has fewer.
View Field(View line, int index) {
  size_t start = 0;
  // For "a;b;c" and index 1 the first ";" moves start to 2, and the next one at 3 ends the field
  // "b". A missing field and an empty one look the same to the caller.
  for (int skipped = 0; skipped < index; ++skipped) {
    const size_t next = line.find(';', start);
    if (next == View::npos) return View();
    start = next + 1;
  }
  const size_t end = line.find(';', start);
  return line.substr(start, end == View::npos ? View::npos : end - start);
}

STL::String Text(View view) { return STL::String(view.data(), view.size()); }

STL::String ForwardSlashes(View view) {
  STL::String text(view.data(), view.size());
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

void SetComponent(char (&component)[5], View field) {
  const size_t length = field.size() < 4 ? field.size() : 4;
  // The array has one byte more than is ever copied, so the code always ends in a NUL. "enUS\Data"
  // is cut to "enUS".
  std::memset(component, 0, sizeof component);
  // An empty field may have no data pointer at all.
  if (length > 0) std::memcpy(component, field.data(), length);
}

// The container a component field names: the text after "code\" (or "code/"), with a "\" ended.
STL::String ContainerOf(View field) {
  // "enUS\Data" gives "Data\", and a bare "enUS" gives an empty container.
  if (field.size() < 5 || (field[4] != '\\' && field[4] != '/')) return STL::String();
  return Text(field.substr(5)) + "\\";
}

bool CheckPath(View path, const char* source, InstallerStatus& status) {
  if (IsRelativePatchPath(path.data(), path.size())) return true;
  status.MergeWorse(PatchPathError(Text(path), source));
  return false;
}

// The patch data's size in the open archives; 0 when none holds it. Only archives are asked: the
// data lives in a patch archive, and a name from a list never makes the installer look at a disk
// file.
uint32_t PatchDataSize(const STL::String& name) {
  System_Vakra::FileHandle* handle = nullptr;
  if (ZFileOpenFile(nullptr, name.c_str(), 0, &handle) == 0 || handle == nullptr) return 0;
  const uint64_t size = ZFileGetFileSize(handle);
  ZFileCloseFile(handle);
  // A size above the limit is reported as 0 and not cut to 32 bits, so a caller cannot tell it
  // from missing data.
  return size <= VKRFile::kLargestSize ? static_cast<uint32_t>(size) : 0;
}

// Reads the list from the archive; false (with the status merged) when it is not there.
bool ReadList(InstallerStatus& status, const char* name, Quorvane::Vakra::Archive* archive, STL::String& text) {
  InstallerStatus read = ReadPatchText(name, archive, text);
  status.MergeWorse(read);
  return !read.IsError();
}

}  // namespace

// Orders by extension first and by the whole path second, both without regard to case, so files of
// one kind stand together: "z.cfg" comes before "a.exe". Paths without an extension come first.
// "/" and "\" are different characters here, which is why the parsers store keys with forward
// slashes.
bool PatchPathLess::operator()(const STL::String& left, const STL::String& right) const {
  const size_t leftExtension = ExtensionStart(left);
  const size_t rightExtension = ExtensionStart(right);
  const int order = CompareFolded(left.data() + leftExtension, left.size() - leftExtension,
                                  right.data() + rightExtension, right.size() - rightExtension);
  if (order != 0) return order < 0;
  return CompareFolded(left.data(), left.size(), right.data(), right.size()) < 0;
}

PatchFileEntry MakeRemovalEntry(const STL::String& componentField) {
  PatchFileEntry entry;
  SetComponent(entry.component, componentField);
  entry.container = ContainerOf(componentField);
  entry.located = true;
  entry.removed = true;
  return entry;
}

InstallerStatus ParsePatchListText(const char* text, size_t length, PatchFileList& list,
                                   Quorvane::Vakra::Archive* archive) {
  InstallerStatus status;
  ForEachLine(text, length, [&](View line) {
    const View field0 = Field(line, 0);
    // A colon as the second character marks a line with a prefix letter, and "D:" asks for a
    // removal.
    if (field0.size() >= 2 && field0[1] == ':') {
      if (field0[0] != 'D') return true;  // other "X:" lines are not the patcher's
      const View field1 = Field(line, 1);
      STL::String path = Text(field0.substr(2));
      // The container becomes part of the path: "D:Interface\a.txt;enUS\Data" removes
      // "Data/Interface/a.txt" under the component "enUS".
      if (field1.size() > 5) path = Text(field1.substr(5)) + "\\" + path;
      if (!CheckPath(path, kPatchListName, status)) return false;
      list.emplace(ToForwardSlashes(path), MakeRemovalEntry(Text(field1)));
      return true;
    }

    const View field1 = Field(line, 1);
    View field2 = Field(line, 2);
    const View field3 = Field(line, 3);
    // All three are checked before the first is used, as the patch file's name is handed to the
    // archive library just below.
    if (!CheckPath(field0, kPatchListName, status) || !CheckPath(field1, kPatchListName, status) ||
        !CheckPath(field3, kPatchListName, status)) {
      return false;
    }
    PatchFileEntry entry;
    entry.patchFile = ForwardSlashes(field1);
    entry.size = PatchDataSize(entry.patchFile);
    // Tested on the field as written in the list, so the name matches with a backslash and in any
    // case.
    entry.runOnce = EqualFolded(field0, "CFG\\RunOnce.cfg");
    entry.listedPath = ForwardSlashes(field0);
    entry.sourcePath = entry.listedPath;
    // After the four-letter code and a separator comes either a container or the word "nobackup".
    // "enUS\Data" with the file "Interface\a.txt" gives the source path "Data/Interface/a.txt";
    // the listed path stays without the container.
    if (field2.size() > 5) {
      const View rest = field2.substr(5);
      if (rest == "nobackup") {
        // The word has to be cut off, or ContainerOf would take it for a container further down.
        field2 = field2.substr(0, 4);
        entry.noBackup = true;
      } else {
        if (!CheckPath(rest, kPatchListName, status)) return false;
        entry.sourcePath = ForwardSlashes(rest);
        entry.sourcePath += '/';
        entry.sourcePath += entry.listedPath;
      }
    }
    SetComponent(entry.component, field2);
    entry.container = ContainerOf(field2);
    entry.patchArchive = archive;
    // The key is the name the file gets. When field 3 names a new one, the old name lives on in
    // listedPath and sourcePath, where the patch step finds its input.
    list.emplace(ForwardSlashes(field3.empty() ? field0 : field3), std::move(entry));
    return true;
  });
  return status;
}

// Each line is a whole path without fields, and all entries under it are dropped, whatever their
// component.
void ParseExpansionListText(const char* text, size_t length, PatchFileList& list) {
  ForEachLine(text, length, [&](View line) {
    const auto range = list.equal_range(ForwardSlashes(line));
    list.erase(range.first, range.second);
    return true;
  });
}

void ParseRevertListText(const char* text, size_t length, PatchFileList& list) {
  // Source paths match exactly (so a hash finds them); only the component code ignores case.
  STL::UnorderedMap<STL::String, STL::Vector<STL::String>, Quorvane::String::StringHash> lines;
  ForEachLine(text, length, [&](View line) {
    lines[ForwardSlashes(Field(line, 0))].push_back(Text(Field(line, 1).substr(0, 4)));
    return true;
  });
  if (lines.empty()) return;
  for (auto& [key, entry] : list) {
    // Looked up by source path, not by key: a file from a container is found only when the list
    // names it with the container in front.
    const auto found = lines.find(entry.sourcePath);
    if (found == lines.end()) continue;
    for (const STL::String& code : found->second) {
      if (EqualFolded(entry.component, code)) entry.revert = true;
    }
  }
}

InstallerStatus ParseHardDiskListText(const char* text, size_t length, PatchFileList& list, HardDiskFileList& hardDisk,
                                      UninstallFolderNames& uninstallNames) {
  InstallerStatus status;
  ForEachLine(text, length, [&](View line) {
    const View field0 = Field(line, 0);
    const View field1 = Field(line, 1);
    if (!CheckPath(field0, kHardDiskListName, status)) return false;
    STL::String key = ForwardSlashes(field0);
    HardDiskFileEntry disk;
    SetComponent(disk.component, field1);
    const auto range = list.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      // The whole field, case and all: a code with a container never names a loose file.
      if (View(it->second.component) == field1) {
        it->second.onDisk = true;
        break;
      }
    }
    // Every line is recorded, even one that matches no entry of the patch list. The key is moved
    // away here, so the look-up has to come first.
    hardDisk.emplace(std::move(key), disk);
    return true;
  });
  if (status.IsError()) return status;
  uninstallNames.insert("Uninstall.exe");
  uninstallNames.insert("UninstallLocalization.xml");
  // Relies on the onDisk flags set by the loop above. Names the caller had already put into the
  // set are looked up as well as the two added here.
  for (const STL::String& name : uninstallNames) {
    const auto range = list.equal_range(ToForwardSlashes(name));
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.onDisk) it->second.inUninstallFolder = true;
    }
  }
  return status;
}

void ParseOptionalListText(const char* text, size_t length, PatchFileList& list) {
  ForEachLine(text, length, [&](View line) {
    const auto range = list.equal_range(ForwardSlashes(line));
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.onDisk) it->second.optional = true;
    }
    return true;
  });
}

namespace {

// Only separators and "." components: the game folder itself.
bool NamesTheFolderItself(View path) {
  // Looks at each part between separators: ".\." has only "." parts and names the folder, "./a"
  // does not. An empty path counts as the folder too, which refuses a bare "F:".
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find_first_of("\\/", start);
    if (end == View::npos) end = path.size();
    const View part = path.substr(start, end - start);
    if (!part.empty() && part != ".") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

InstallerStatus ParseDeleteListText(const char* text, size_t length, DeleteList& deletes) {
  InstallerStatus status;
  ForEachLine(text, length, [&](View line) {
    // "F:" asks for a folder to go with its contents; it is no drive.
    const View path = line.size() >= 2 && line[0] == 'F' && line[1] == ':' ? line.substr(2) : line;
    if (!CheckPath(path, kDeleteListName, status)) return false;
    // The game folder itself is never deleted.
    if (NamesTheFolderItself(path)) {
      status.MergeWorse(PatchPathError(Text(path), kDeleteListName));
      return false;
    }
    // The line is kept with its "F:", so whoever works through the deletions can still tell a
    // folder from a file.
    deletes.insert(Text(line));
    return true;
  });
  return status;
}

InstallerStatus& ReadPatchList(InstallerStatus& status, PatchFileList& list, Quorvane::Vakra::Archive* archive) {
  STL::String text;
  if (!ReadList(status, kPatchListName, archive, text)) return status;
  status.MergeWorse(ParsePatchListText(text.data(), text.size(), list, archive));
  return status;
}

InstallerStatus& ApplyExpansionLists(InstallerStatus& status, int32_t expansionLevel, PatchFileList& list,
                                     Quorvane::Vakra::Archive* archive) {
  const int32_t last = ProductArchiveNames::GetExpansionListCount() - 1;
  // Starts above the given level: with level 1 and four lists, lists 2 and 3 are applied, and the
  // files they name leave the patch list.
  for (int32_t index = expansionLevel + 1; index <= last; ++index) {
    const char* name = ProductArchiveNames::GetExpansionListName(index);
    if (name == nullptr || name[0] == '\0') continue;
    STL::String text;
    // A patch that touches no expansion-only file carries no such list.
    if (ReadPatchText(name, archive, text).IsError()) continue;
    ParseExpansionListText(text.data(), text.size(), list);
  }
  return status;
}

InstallerStatus& ReadRevertList(InstallerStatus& status, PatchFileList& list, Quorvane::Vakra::Archive* archive) {
  STL::String text;
  if (ReadList(status, kRevertListName, archive, text)) ParseRevertListText(text.data(), text.size(), list);
  return status;
}

InstallerStatus& ReadHardDiskFileList(InstallerStatus& status, PatchFileList& list, HardDiskFileList& hardDisk,
                                      UninstallFolderNames& uninstallNames, Quorvane::Vakra::Archive* archive) {
  STL::String text;
  if (!ReadList(status, kHardDiskListName, archive, text)) return status;
  status.MergeWorse(ParseHardDiskListText(text.data(), text.size(), list, hardDisk, uninstallNames));
  return status;
}

InstallerStatus& ReadOptionalList(InstallerStatus& status, PatchFileList& list, Quorvane::Vakra::Archive* archive) {
  STL::String text;
  // This list may be missing: the error is not merged, and no file becomes optional.
  if (ReadPatchText(kOptionalListName, archive, text).IsError()) return status;
  ParseOptionalListText(text.data(), text.size(), list);
  return status;
}

InstallerStatus& ReadDeleteList(InstallerStatus& status, DeleteList& deletes) {
  STL::String text;
  // With no archive given, the list is looked up in every open archive, so the patch's archives
  // must be open by now.
  if (!ReadList(status, kDeleteListName, nullptr, text)) return status;
  status.MergeWorse(ParseDeleteListText(text.data(), text.size(), deletes));
  return status;
}

InstallerStatus& ReadPatchLists(InstallerStatus& status, int32_t expansionLevel, PatchFileList& list,
                                HardDiskFileList& hardDisk, UninstallFolderNames& uninstallNames,
                                Quorvane::Vakra::Archive* archive) {
  if (ReadPatchList(status, list, archive).IsError()) return status;
  if (ApplyExpansionLists(status, expansionLevel, list, archive).IsError()) return status;
  if (ReadRevertList(status, list, archive).IsError()) return status;
  if (ReadHardDiskFileList(status, list, hardDisk, uninstallNames, archive).IsError()) return status;
  ReadOptionalList(status, list, archive);
  return status;
}
