#include "PatchTranslation/PatchLists.h"

#include <cstring>
#include <string_view>

#include "PatchFileText.h"
#include "PatchTranslation/PatchPaths.h"
#include "PatchTranslation/ProductArchiveNames.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptModel/VKRFile.h"

namespace STL = Quorvane::STL;

namespace {

using View = std::string_view;

inline char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// As strcasecmp orders NUL-free text: byte by byte after folding ASCII case, a prefix first.
int CompareFolded(const char* a, size_t aLength, const char* b, size_t bLength) {
  const size_t common = aLength < bLength ? aLength : bLength;
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = static_cast<unsigned char>(Fold(a[i]));
    const unsigned char y = static_cast<unsigned char>(Fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

bool EqualFolded(View a, View b) { return CompareFolded(a.data(), a.size(), b.data(), b.size()) == 0; }

// Where the extension begins: after the file name's last ".", or the end when it has none.
size_t ExtensionStart(const STL::String& path) {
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
    const size_t start = position;
    while (position < length && text[position] != '\r' && text[position] != '\n') ++position;
    const View line(text + start, position - start);
    if (length - position >= 2 && text[position] == '\r' && text[position + 1] == '\n') {
      position += 2;
    } else if (position < length) {
      ++position;
    }
    if (line.size() >= 2 && !each(line)) return;
  }
}

// Field n of a ";" separated line; empty when the line has fewer.
View Field(View line, int index) {
  size_t start = 0;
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
  std::memset(component, 0, sizeof component);
  std::memcpy(component, field.data(), length);
}

// The container a component field names: the text after "code\" (or "code/"), with a "\" ended.
STL::String ContainerOf(View field) {
  if (field.size() < 5 || (field[4] != '\\' && field[4] != '/')) return STL::String();
  return Text(field.substr(5)) + "\\";
}

bool CheckPath(View path, const char* source, InstallerStatus& status) {
  if (IsRelativePatchPath(path.data(), path.size())) return true;
  status.MergeWorse(PatchPathError(Text(path), source));
  return false;
}

uint32_t PatchDataSize(const STL::String& name) {
  VKRFile file;
  if (file.OpenFromArchive(name.c_str(), static_cast<Quorvane::Vakra::Archive*>(nullptr)).level > InstallerStatus::kMessage) return 0;
  uint32_t size = 0;
  if (file.GetFileSize(size).IsError()) return 0;
  return size;
}

// Reads the list from the archive; false (with the status merged) when it is not there.
bool ReadList(InstallerStatus& status, const char* name, Quorvane::Vakra::Archive* archive, STL::String& text) {
  InstallerStatus read = ReadPatchText(name, archive, text);
  status.MergeWorse(read);
  return !read.IsError();
}

}  // namespace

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
    if (field0.size() >= 2 && field0[1] == ':') {
      if (field0[0] != 'D') return true;  // other "X:" lines are not the patcher's
      const View field1 = Field(line, 1);
      STL::String path = Text(field0.substr(2));
      if (field1.size() > 5) path = Text(field1.substr(5)) + "\\" + path;
      if (!CheckPath(path, kPatchListName, status)) return false;
      list.emplace(ToForwardSlashes(path), MakeRemovalEntry(Text(field1)));
      return true;
    }

    const View field1 = Field(line, 1);
    View field2 = Field(line, 2);
    const View field3 = Field(line, 3);
    if (!CheckPath(field0, kPatchListName, status) || !CheckPath(field1, kPatchListName, status) ||
        !CheckPath(field3, kPatchListName, status)) {
      return false;
    }
    PatchFileEntry entry;
    entry.patchFile = ForwardSlashes(field1);
    entry.size = PatchDataSize(entry.patchFile);
    entry.runOnce = EqualFolded(field0, "CFG\\RunOnce.cfg");
    entry.listedPath = ForwardSlashes(field0);
    entry.sourcePath = entry.listedPath;
    if (field2.size() > 5) {
      const View rest = field2.substr(5);
      if (rest == "nobackup") {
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
    list.emplace(ForwardSlashes(field3.empty() ? field0 : field3), std::move(entry));
    return true;
  });
  return status;
}

void ParseExpansionListText(const char* text, size_t length, PatchFileList& list) {
  ForEachLine(text, length, [&](View line) {
    const auto range = list.equal_range(ForwardSlashes(line));
    list.erase(range.first, range.second);
    return true;
  });
}

void ParseRevertListText(const char* text, size_t length, PatchFileList& list) {
  // Source paths match exactly; only the component code ignores case.
  std::multimap<STL::String, STL::String, std::less<STL::String>,
                Quorvane::Memory::AllocSTL<std::pair<const STL::String, STL::String>>>
      lines;
  ForEachLine(text, length, [&](View line) {
    lines.emplace(ForwardSlashes(Field(line, 0)), Text(Field(line, 1)));
    return true;
  });
  if (lines.empty()) return;
  for (auto& [key, entry] : list) {
    const auto range = lines.equal_range(entry.sourcePath);
    for (auto it = range.first; it != range.second; ++it) {
      const View code = View(it->second).substr(0, 4);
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
    hardDisk.emplace(std::move(key), disk);
    return true;
  });
  if (status.IsError()) return status;
  uninstallNames.insert("Uninstall.exe");
  uninstallNames.insert("UninstallLocalization.xml");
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

InstallerStatus ParseDeleteListText(const char* text, size_t length, DeleteList& deletes) {
  InstallerStatus status;
  ForEachLine(text, length, [&](View line) {
    // "F:" asks for a folder to go with its contents; it is no drive.
    const View path = line.size() >= 2 && line[0] == 'F' && line[1] == ':' ? line.substr(2) : line;
    if (!CheckPath(path, kDeleteListName, status)) return false;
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
  if (ReadPatchText(kOptionalListName, archive, text).IsError()) return status;
  ParseOptionalListText(text.data(), text.size(), list);
  return status;
}

InstallerStatus& ReadDeleteList(InstallerStatus& status, DeleteList& deletes) {
  STL::String text;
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
