#include "CommitJournal.h"

#include <cstring>

#include "DiskProbe.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/String.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

constexpr const char* kHeader = "QVCOMMIT 1\n";

// Tabs and line feeds cannot stand in a journal field; no installer path holds them.
bool Storable(const STL::String& path) { return path.find_first_of("\t\n") == STL::String::npos; }

InstallerStatus Leftover(const char* format, const STL::String& path) {
  return InstallerStatus(InstallerStatus::kWarning, FormatLocalizedText(format, ToForwardSlashes(path).c_str()));
}

STL::String Backslashed(const STL::String& path) {
  STL::String text = path;
  for (char& character : text) {
    if (character == '/') character = '\\';
  }
  while (text.size() > 1 && text.back() == '\\') text.pop_back();
  return text;
}

// An absolute path of plain names only: no empty, "." or ".." component and no control character,
// so that what it names cannot depend on the working folder or climb out of a folder it starts in.
bool IsPlainAbsolute(const STL::String& path) {
  if (path.size() < 2 || (path[0] != '/' && path[0] != '\\')) return false;
  for (size_t start = 1;;) {
    size_t end = path.find_first_of("/\\", start);
    if (end == STL::String::npos) end = path.size();
    const size_t length = end - start;
    if (length == 0 || (length == 1 && path[start] == '.') || (length == 2 && path.compare(start, 2, "..") == 0)) return false;
    if (end == path.size()) break;
    start = end + 1;
  }
  for (char character : path) {
    if (static_cast<unsigned char>(character) < 0x20) return false;
  }
  return true;
}

bool IsHex8(const STL::String& text, size_t at) {
  if (at + 8 > text.size()) return false;
  for (size_t index = at; index < at + 8; ++index) {
    if (std::strchr("0123456789abcdefABCDEF", text[index]) == nullptr) return false;
  }
  return true;
}

// The length of a staging or trash suffix the commit gives a name (".temp", ".Trash", or either
// after a random ".xxxxxxxx") at the start of the text's part from at, or 0.
size_t StagingSuffix(const STL::String& text, size_t at) {
  size_t length = 0;
  if (text.compare(at, 1, ".") == 0 && IsHex8(text, at + 1) && text.compare(at + 9, 1, ".") == 0) length = 9;
  for (const char* word : {".temp", ".Trash"}) {
    const size_t size = std::strlen(word);
    if (text.compare(at + length, size, word) == 0 &&
        (at + length + size == text.size() || text[at + length + size] == '\\')) {
      return length + size;
    }
  }
  return 0;
}

// The folder recovery acts beneath for the path ("\\" form), or empty when it may not touch it:
// a folder of the caller's that holds the path strictly below it, else the parent of a root
// whose own staging name the path is or lies in (the root itself too, when root is allowed).
STL::String FolderFor(const ConflictDisk::Roots& folders, const STL::String& given, bool root = false) {
  if (!IsPlainAbsolute(given)) return STL::String();
  const STL::String path = Backslashed(given);
  if (const STL::String* folder = ConflictDisk::RootFor(folders, path.c_str())) return *folder;
  for (const STL::String& folder : folders) {
    const size_t slash = folder.find_last_of('\\');
    if (slash == STL::String::npos || slash == 0) continue;
    if (path.size() < folder.size() || Quorvane::String::CompareNoCase(path.substr(0, folder.size()).c_str(), folder.c_str()) != 0) {
      continue;
    }
    if (path.size() == folder.size() ? root : StagingSuffix(path, folder.size()) != 0) return folder.substr(0, slash);
  }
  return STL::String();
}

// Only below the folder, never through a link; a missing object is already gone.
bool RemoveBeneath(const STL::String& folder, const STL::String& path) {
  const int kind = ConflictDisk::Kind(path.c_str());
  if (kind == Quorvane::File::kKindMissing) return true;
  return kind == Quorvane::File::kKindDirectory ? Quorvane::File::RemoveDirectoryBeneath(folder.c_str(), path.c_str())
                                                : Quorvane::File::DeleteBeneath(folder.c_str(), path.c_str());
}

}  // namespace

void CommitJournal::AddRoot(const STL::String& path) {
  if (path_.empty()) return;
  storable_ = storable_ && Storable(path);
  roots_ += "R\t" + path + "\n";
}

void CommitJournal::AddPlaceholder(const STL::String& path) {
  if (path_.empty()) return;
  storable_ = storable_ && Storable(path);
  placeholders_ += "P\t" + path + "\n";
}

void CommitJournal::AddMove(const STL::String& from, const STL::String& to) {
  if (path_.empty()) return;
  storable_ = storable_ && Storable(from) && Storable(to);
  plan_ += "M\t" + from + "\t" + to + "\n";
}

void CommitJournal::AddRemoval(const STL::String& path) {
  if (path_.empty()) return;
  removals_ += "D\t" + path + "\n";
}

bool CommitJournal::WriteText(const STL::String& text, bool append) {
  using namespace Quorvane::File;
  if (!Storable(path_)) return false;
  StreamRecord* file = nullptr;
  const uint32_t flags = OpenWrite | (append ? OpenAppend | OpenMustExist : OpenCreateAlways | OpenTruncate);
  if (!Open(path_.c_str(), flags, &file)) return false;
  const bool written = (text.empty() || WriteExact(file, text.data(), static_cast<uint32_t>(text.size()))) && Flush(file);
  Close(file);
  return written;
}

bool CommitJournal::WritePlaceholders() {
  if (path_.empty()) return true;
  if (!storable_) return false;
  started_ = WriteText(STL::String(kHeader) + roots_ + placeholders_, false);
  if (started_) {
    roots_.clear();
    placeholders_.clear();
  }
  return started_;
}

bool CommitJournal::WritePlan() {
  if (path_.empty()) return true;
  // A path that cannot be written down cannot be undone by the next run either.
  if (!storable_) return false;
  // A journal the placeholders' creation left gets the rest appended: rewriting it would leave a
  // kill in between with a journal that names nothing.
  const bool append = started_ || ConflictDisk::Kind(path_.c_str()) == Quorvane::File::kKindFile;
  if (!WriteText((append ? STL::String() : STL::String(kHeader)) + roots_ + placeholders_ + plan_ + "E\n", append)) return false;
  started_ = true;
  return true;
}

bool CommitJournal::WriteUndone() {
  if (path_.empty()) return true;
  return WriteText("U\n", true);
}

bool CommitJournal::WriteStaged(const STL::Vector<STL::String>& replaced, const STL::Vector<STL::String>& removed) {
  if (path_.empty()) return true;
  STL::String text;
  for (const STL::String& file : replaced) {
    if (!Storable(file)) return false;
    text += "K\t" + file + "\n";
  }
  for (const STL::String& file : removed) {
    if (!Storable(file)) return false;
    text += "X\t" + file + "\n";
  }
  return text.empty() || WriteText(text, true);
}

bool CommitJournal::WriteCommitted() {
  if (path_.empty()) return true;
  return WriteText(removals_ + "C\n", true);
}

bool CommitJournal::Remove() {
  if (path_.empty() || ConflictDisk::Kind(path_.c_str()) != Quorvane::File::kKindFile) return true;
  return Quorvane::File::Delete(path_.c_str());
}

bool CommitJournal::Recover(const char* path, const ConflictDisk::Roots& folders, InstallerStatusList& list, Outcome* outcome) {
  if (outcome != nullptr) *outcome = Outcome::kNone;
  if (path == nullptr || path[0] == '\0' || ConflictDisk::Kind(path) != Quorvane::File::kKindFile) return false;
  if (outcome != nullptr) *outcome = Outcome::kKept;
  char* data = nullptr;
  uint32_t size = 0;
  STL::String text;
  bool read = false;
  if (Quorvane::File::LoadFile(path, &data, &size, 0)) {
    text.assign(data, size);
    Quorvane::Memory::Free(data);
    read = true;
  } else {
    // The loader refuses empty files; only an empty one counts as read.
    Quorvane::File::FileInfo info{};
    read = Quorvane::File::GetFileInfo(path, &info) && info.size == 0;
  }
  // Recovery acts only in the folders the caller knows, whatever roots the journal names.
  ConflictDisk::Roots allowed;
  for (const STL::String& folder : folders) {
    if (IsPlainAbsolute(folder)) allowed.push_back(Backslashed(folder));
  }
  STL::Vector<STL::String> placeholders;
  STL::Vector<std::pair<STL::String, STL::String>> moves;
  STL::Vector<STL::String> removals;
  STL::Vector<STL::String> staged;
  STL::Vector<STL::String> dropped;
  bool planned = false;
  bool committed = false;
  // The first line that names something recovery may not touch, or 0.
  size_t refusedLine = 0;
  size_t lineNumber = 1;
  const bool known = text.compare(0, std::strlen(kHeader), kHeader) == 0;
  // Only whole lines: a line cut by the kill has no line feed and is not acted on.
  for (size_t start = known ? std::strlen(kHeader) : text.size(); start < text.size() && refusedLine == 0;) {
    const size_t end = text.find('\n', start);
    if (end == STL::String::npos) break;
    const STL::String line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (line == "E") {
      planned = true;
    } else if (line == "U") {
      planned = false;
      moves.clear();
    } else if (line == "C") {
      committed = true;
    } else if (line.size() > 2 && line[1] == '\t' && std::strchr("RPDKX", line[0]) != nullptr) {
      const STL::String rest = line.substr(2);
      // A root grants nothing (the caller's folders do), but it must be a plain path too.
      const bool sound = line[0] == 'R' ? IsPlainAbsolute(rest) : !FolderFor(allowed, rest).empty();
      if (!sound) refusedLine = lineNumber;
      if (line[0] == 'P' && !planned) placeholders.push_back(rest);
      if (line[0] == 'D' && planned) removals.push_back(rest);
      if (line[0] == 'K' && planned) staged.push_back(rest);
      if (line[0] == 'X' && planned) dropped.push_back(rest);
    } else if (line.size() > 2 && line[0] == 'M' && line[1] == '\t') {
      const STL::String rest = line.substr(2);
      const size_t tab = rest.find('\t');
      const STL::String from = tab == STL::String::npos ? rest : rest.substr(0, tab);
      const STL::String to = tab == STL::String::npos ? STL::String() : rest.substr(tab + 1);
      // The commit's moves are between siblings: both ends below the same folder.
      const STL::String folder = FolderFor(allowed, from, true);
      if (folder.empty() || FolderFor(allowed, to, true) != folder) refusedLine = lineNumber;
      if (!planned) moves.emplace_back(from, to);
    } else {
      refusedLine = lineNumber;
    }
  }
  // The header itself may be what the kill cut short: a journal that is a prefix of it (an empty
  // one among them) was being written before the first move.
  const bool cutHeader = text.size() < std::strlen(kHeader) && STL::String(kHeader).compare(0, text.size(), text) == 0;
  if (!read || (!known && !cutHeader)) {
    list.push_back(Leftover("{ErrorDeletingFile%s} (ConflictManager::RecoverInterruptedCommit/unreadable)", STL::String(path)));
    return true;
  }
  if (refusedLine != 0) {
    // Nothing is moved or deleted: the journal stays for whoever looks into it.
    list.push_back(InstallerStatus(
        InstallerStatus::kWarning,
        FormatLocalizedText("{ErrorDeletingFile%s} (ConflictManager::RecoverInterruptedCommit/refused: line %u is not a "
                            "plain path inside the install folders; nothing was moved or deleted)",
                            ToForwardSlashes(STL::String(path)).c_str(), static_cast<unsigned>(refusedLine))));
    return true;
  }
  bool clean = true;
  if (committed) {
    // What was staged takes its place first: the install is new from "C" on.
    for (const STL::String& file : staged) {
      if (!ApplyStaged(FolderFor(allowed, file), file)) {
        clean = false;
        list.push_back(InstallerStatus(InstallerStatus::kWarning,
                                       FormatLocalizedText("{CouldntRename%sTo%s} (ConflictManager::RecoverInterruptedCommit)",
                                                           ToForwardSlashes(file + ".commit").c_str(),
                                                           ToForwardSlashes(file).c_str())));
      }
    }
    for (const STL::String& file : dropped) {
      if (!RemoveBeneath(FolderFor(allowed, file), file)) {
        clean = false;
        list.push_back(Leftover("{ErrorDeletingFile%s} (ConflictManager::RecoverInterruptedCommit)", file));
      }
    }
    for (const STL::String& removal : removals) {
      if (!RemoveBeneath(FolderFor(allowed, removal), removal)) {
        clean = false;
        list.push_back(Leftover("{ErrorDeletingFile%s} (ConflictManager::RecoverInterruptedCommit)", removal));
      }
    }
  } else {
    // Undo: what was staged goes, every move that was made goes back, last first; then the
    // placeholders go.
    for (const STL::String& file : staged) {
      if (!RemoveBeneath(FolderFor(allowed, file), file + ".commit")) {
        clean = false;
        list.push_back(Leftover("{ErrorDeletingFile%s} (ConflictManager::RecoverInterruptedCommit)", file + ".commit"));
      }
    }
    if (planned) {
      for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        const bool made = ConflictDisk::Kind(move->second.c_str()) != Quorvane::File::kKindMissing &&
                          ConflictDisk::Kind(move->first.c_str()) == Quorvane::File::kKindMissing;
        const STL::String folder = FolderFor(allowed, move->first, true);
        if (made && !Quorvane::File::MoveBeneath(folder.c_str(), move->second.c_str(), move->first.c_str())) {
          clean = false;
          list.push_back(InstallerStatus(InstallerStatus::kWarning,
                                         FormatLocalizedText("{CouldntRename%sTo%s} (ConflictManager::RecoverInterruptedCommit)",
                                                             ToForwardSlashes(move->second).c_str(),
                                                             ToForwardSlashes(move->first).c_str())));
        }
      }
    }
    for (const STL::String& placeholder : placeholders) {
      const STL::String folder = FolderFor(allowed, placeholder);
      // An archive's working copy may have its write-cache backup beside it, and a streamed
      // archive's store the lock file its killed owner left.
      for (const char* companion : {".writeCacheBackup", ".lock"}) {
        const STL::String beside = placeholder + companion;
        if (ConflictDisk::Kind(beside.c_str()) == Quorvane::File::kKindFile) RemoveBeneath(folder, beside);
      }
      if (!RemoveBeneath(folder, placeholder)) {
        clean = false;
        list.push_back(Leftover("{ErrorDeletingFile%s} (ConflictManager::RecoverInterruptedCommit)", placeholder));
      }
    }
  }
  if (clean) Quorvane::File::Delete(path);
  if (outcome != nullptr && clean) *outcome = committed ? Outcome::kFinished : Outcome::kUndone;
  return true;
}

bool CommitJournal::ApplyStaged(const STL::String& folder, const STL::String& path) {
  using namespace Quorvane::File;
  const STL::String staged = path + ".commit";
  if (ConflictDisk::Kind(staged.c_str()) != kKindFile) return true;
  // The file layer's move never replaces: the old file goes first. A kill in between leaves the
  // staged file, which the next recovery puts in place.
  if (folder.empty()) {
    if (ConflictDisk::Kind(path.c_str()) == kKindFile && !Delete(path.c_str())) return false;
    return Move(staged.c_str(), path.c_str());
  }
  if (ConflictDisk::Kind(path.c_str()) == kKindFile && !DeleteBeneath(folder.c_str(), path.c_str())) return false;
  return MoveBeneath(folder.c_str(), staged.c_str(), path.c_str());
}
