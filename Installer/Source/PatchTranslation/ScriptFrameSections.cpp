// The script's frame and the sections before any patching: the header, the delete list, the
// clean-up of left-over files and caches, the opening of the patch archives, and the footer.
#include <sys/stat.h>

#include <cstring>

#include "ConflictManager/InstallerPaths.h"
#include "PatchTranslation/PatchMode.h"
#include "PatchTranslation/PatchTranslator.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Vakra/ZFileAuthenticate.h"
#include "ScriptModel/ArchiveDisplayName.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/LineWriter.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptSections.h"

namespace STL = Quorvane::STL;
namespace PAN = ProductArchiveNames;

namespace {

// Folder levels below the root that the sweep enters. Files 15 folders down are still looked at,
// but folders found there are not opened.
constexpr int kLeftoverDepth = 15;

// Keeps the worse of the two results, so a section can go on after a failed line and still report
// the failure at its end.
void Merge(InstallerStatus& status, const InstallerStatus& line) { status.MergeWorse(line); }

STL::String Hex(const uint8_t* bytes, uint32_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  STL::String text;
  text.reserve(length * 2u);
  for (uint32_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// The walk of the left-over files: one context per folder level.
struct LeftoverWalk {
  ScriptLines* lines;
  STL::String full;      // "/" form
  STL::String relative;  // "/" form
  // Levels that may still be entered; it drops by one for each folder and at 0 subfolders are
  // passed over.
  int depth;
};

bool WriteLeftoverFileLine(const Quorvane::File::EnumEntry* entry) {
  auto* walk = static_cast<LeftoverWalk*>(entry->context);
  const STL::String name = entry->name != nullptr ? entry->name : "";
  // Following "." or ".." would walk the same folder again or climb out of the tree.
  if (name.empty() || name == "." || name == "..") return true;
  // Lives in this stack frame and serves as the context of the nested listing, which runs to its
  // end before this call returns.
  LeftoverWalk inner{walk->lines, walk->full + "/" + name, walk->relative.empty() ? name : walk->relative + "/" + name,
                     walk->depth - 1};
  // Folders are dealt with before the name test, so a folder called "Old.Trash" is searched but
  // gets no delete line itself.
  if (entry->isDirectory) {
    // Links are not followed (the walk does not resolve them), so it never leaves the game folder.
    if (walk->depth > 0) Quorvane::File::EnumerateDirectory(inner.full.c_str(), &inner, &WriteLeftoverFileLine, true);
    return true;
  }
  Quorvane::File::FileInfo info{};
  if (!IsTemporaryOrTrashName(inner.full.c_str()) || !Quorvane::File::GetFileInfo(inner.full.c_str(), &info)) {
    return true;
  }
  // A link named like a left-over is not one of ours: deleting it is not the sweep's business.
  struct stat link;
  if (!info.regularFile || lstat(inner.full.c_str(), &link) != 0 || !S_ISREG(link.st_mode)) return true;
  ScriptLines& lines = *walk->lines;
  // The size in the trailing comment is cut to 32 bits: a file of 4294967297 bytes shows as 1. The
  // path goes through Value before it enters the XML.
  lines.Printf("   <delete path=\"%s\" /><!--  %u -->", lines.Value(ToBackslashes(inner.full)).c_str(),
               static_cast<unsigned>(static_cast<uint64_t>(info.size) & 0xFFFFFFFFu));
  return true;
}

}  // namespace

PatchScriptContext::PatchScriptContext(ScriptLines& scriptLines, const STL::String& install, const STL::String& base,
                                       const PatchCommandRecord& patchRecord, PatchScriptInputs& scriptInputs)
    : lines(scriptLines),
      installPath(install),
      basePath(base),
      record(patchRecord),
      inputs(scriptInputs),
      game(install),
      uninstallFolder(GetPatchSettings().uninstallFolder),
      uninstall(uninstallFolder) {
  if (!uninstallFolder.empty()) {
    uninstallFolder = ToBackslashes(uninstallFolder);
    EnsureTrailingChar(uninstallFolder, '\\');
  }
}

const char* PatchScriptContext::Code(int slot) const {
  // An index out of range gives an empty code, the same as an unused slot, so loops that stop at
  // an empty code need no other check. The codes lie in one flat array, kLocaleSlotBytes apart.
  if (slot < 0 || slot >= PAN::kLocaleSlots) return "";
  return inputs.componentCodes + slot * PAN::kLocaleSlotBytes;
}

// A refusal is merged into status, which may already hold an older error. A caller that must know
// whether this very path was refused has to pass a fresh status, as WriteDeleteListSection does.
STL::String PatchScriptContext::GamePath(const STL::String& path, const char* source, InstallerStatus& status) {
  STL::String joined;
  status.MergeWorse(game.Join(path, source, joined));
  return joined;
}

STL::String PatchScriptContext::UninstallPath(const STL::String& path, const char* source, InstallerStatus& status) {
  STL::String joined;
  status.MergeWorse(uninstall.Join(path, source, joined));
  return joined;
}

// Both halves of the pair need the same flag for one element, or the script is no longer
// well-formed XML.
const char* NonfatalOpen(bool optional) { return optional ? "<nonfatal>" : ""; }
const char* NonfatalClose(bool optional) { return optional ? "</nonfatal>" : ""; }

STL::String PathExtension(const STL::String& path) {
  // Searches backwards and stops at a separator, so a dot in a folder name does not count: "a.b\c"
  // has no extension, while "x.tar.gz" gives "gz".
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '.') return path.substr(i);
    if (c == '/' || c == '\\') break;
  }
  return STL::String();
}

// Null and empty count as the same code. Case matters here, unlike in FindPatchEntry.
bool SameCode(const char* a, const char* b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

void CopyCode(char (&to)[5], const char* code) {
  // Clearing all five bytes first leaves a terminator behind even a full four-letter code; longer
  // codes are cut to four.
  std::memset(to, 0, sizeof to);
  if (code != nullptr) std::memcpy(to, code, strnlen(code, 4));
}

STL::String PatchArchivePublicKey() {
  uint8_t modulus[1024];
  uint8_t exponent[1024];
  // The lengths go in as buffer sizes and come back as the bytes in use, which is what Hex is
  // given.
  uint32_t modulusLength = sizeof modulus;
  uint32_t exponentLength = sizeof exponent;
  if (!ZFileGetBuiltInSignatureKey(modulus, &modulusLength, exponent, &exponentLength)) return STL::String();
  return Hex(modulus, modulusLength) + "/" + Hex(exponent, exponentLength) + "/" + kPatchArchiveSignatureText;
}

InstallerStatus WriteScriptHeader(PatchScriptContext& context) {
  ScriptLines& lines = context.lines;
  const STL::String path = GetPatchScriptPath();
  InstallerStatus status = lines.Writer().Create(path.c_str());
  // Without a created file there is nothing to write to, so this failure ends the header at once,
  // while later ones are merged.
  if (status.IsError()) return status;
  Merge(status, lines.Write("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
  Merge(status, lines.Write("<install>"));
  Merge(status, lines.Write(""));
  Merge(status, lines.Write(SeparatorLine(2)));
  Merge(status, lines.Write("  <!-- Setup -->"));
  Merge(status, lines.Write(SeparatorLine(2)));
  Merge(status, lines.Write("  <pad_install_size megabytes=\"50\" />"));
  Merge(status, lines.Printf("  <log message=\"%s\" />", lines.Value(context.record.patchVersion).c_str()));
  // Defines the symbol that the archive elements of WritePatchArchiveSection use as "{PublicKey}",
  // so the header has to come before them in the script.
  Merge(status, lines.Printf("  <replace symbol=\"PublicKey\" with=\"%s\" />", lines.Value(PatchArchivePublicKey()).c_str()));
  return status;
}

InstallerStatus WriteScriptFooter(PatchScriptContext& context) {
  ScriptLines& lines = context.lines;
  InstallerStatus status;
  // Archive elements stay open until here, so that whatever is written after them lies inside
  // them. The count must match the opening lines exactly for the XML to balance.
  for (int32_t i = 0; i < context.archiveCount; ++i) Merge(status, lines.Write("  </archive>"));
  Merge(status, lines.Write(""));
  Merge(status, lines.Write("</install>"));
  Merge(status, lines.TakeRefusal());
  Merge(status, lines.Writer().Close());
  return status;
}

InstallerStatus WriteDeleteListSection(PatchScriptContext& context) {
  ScriptLines& lines = context.lines;
  InstallerStatus status;
  Merge(status, lines.Write(""));
  Merge(status, lines.Write(SeparatorLine(2)));
  Merge(status, lines.Write("  <!-- Remove hard disk files -->"));
  Merge(status, lines.Write(SeparatorLine(2)));
  DeleteList deletes;
  ReadDeleteList(status, deletes);
  // Returns before the target element is opened, so a list that cannot be read leaves no unclosed
  // tag behind.
  if (status.IsError()) return status;
  Merge(status, lines.Write("  <!-- handle delete list -->"));
  Merge(status, lines.Write("  <target location=\"user\">"));
  for (const STL::String& line : deletes) {
    // "F:" marks a folder to be removed with all its contents. It is cut off before the join,
    // which would refuse it as a drive prefix.
    const bool wholeFolder = line.size() >= 2 && line[0] == 'F' && line[1] == ':';
    const STL::String name = wholeFolder ? STL::String(line.substr(2)) : line;
    // A status of its own for each line: a refused path is skipped and still reported, while the
    // remaining lines are handled.
    InstallerStatus joined;
    const STL::String full = context.GamePath(name, kDeleteListName, joined);
    if (joined.IsError()) {
      Merge(status, joined);
      continue;
    }
    // The disk is asked with the joined path, but the script gets the relative name, under the
    // "user" target. Entries that do not exist write nothing.
    switch (Quorvane::File::Exists(full.c_str())) {
      case Quorvane::File::kKindFile:
        Merge(status, lines.Printf("   <delete type=\"file\" path=\"%s\" />", lines.Value(name).c_str()));
        break;
      case Quorvane::File::kKindDirectory:
        // An application bundle on macOS is a folder, so "Old.app" is removed with its contents
        // even without "F:". Any other folder without the prefix gets the plain, optional delete.
        if (wholeFolder || Quorvane::String::EqualNoCase(PathExtension(name).c_str(), "app")) {
          Merge(status, lines.Printf("   <delete type=\"recursive_folder\" path=\"%s\" />", lines.Value(name).c_str()));
        } else {
          Merge(status, lines.Printf("   <delete type=\"folder\" path=\"%s\" optional=\"1\" />", lines.Value(name).c_str()));
        }
        break;
      default:
        break;
    }
  }
  Merge(status, lines.Write("  </target>"));
  return status;
}

InstallerStatus WriteCacheCleanupSection(PatchScriptContext& context) {
  ScriptLines& lines = context.lines;
  InstallerStatus status;
  const STL::String base = ToForwardSlashes(context.basePath);
  if (Quorvane::File::IsDirectory(base.c_str())) {
    Merge(status, lines.Write("  <!-- deleting left-over temporary files -->"));
    Merge(status, lines.Write("  <target location=\"root\">"));
    // Trailing slashes are removed because WriteLeftoverFileLine puts its own "/" before each
    // name; a lone "/" is kept.
    STL::String root = base;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    LeftoverWalk walk{&lines, root, STL::String(), kLeftoverDepth};
    Quorvane::File::EnumerateDirectory(root.c_str(), &walk, &WriteLeftoverFileLine, true);
    Merge(status, lines.Write("  </target>"));
  }
  Merge(status, lines.Write("  <!-- cleaning up QDBs -->"));
  Merge(status, lines.Write("  <target location=\"user\">"));
  Merge(status, lines.Write("    <create_folder path=\"Cache\" conflict=\"overlay_folders\" uninstall=\"recursive\" />"));
  // Comes before the locale folders are created under the same path; in the other order this
  // delete would take them away again.
  Merge(status, lines.Write("    <delete type=\"recursive_folder\" path=\"Cache\\QDB\" optional=\"1\" />"));
  // Ends at the first empty slot, so the codes have to fill the slots from 0 without gaps.
  for (int slot = 0; slot < PAN::kLocaleSlots && context.Code(slot)[0] != '\0'; ++slot) {
    const char* code = context.Code(slot);
    if (!PAN::IsLocaleCode(code)) continue;
    const STL::String value = lines.Value(code);
    Merge(status, lines.Printf("    <create_folder path=\"Cache\\QDB\\%s\" uninstall=\"recursive\" />", value.c_str()));
    Merge(status, lines.Printf("    <delete type=\"recursive_folder\" path=\"Data\\%s\\QDB\" optional=\"1\" />", value.c_str()));
  }
  Merge(status, lines.Write("  </target>"));
  return status;
}

InstallerStatus WritePatchArchiveSection(PatchScriptContext& context, const PatchArchiveChain& chain) {
  ScriptLines& lines = context.lines;
  InstallerStatus status;
  Merge(status, lines.Write(""));
  Merge(status, lines.Write(SeparatorLine(2)));
  Merge(status, lines.Write("  <!-- Patching -->"));
  Merge(status, lines.Write(SeparatorLine(2)));
  Merge(status, lines.Write("  <!-- Open patch archives -->"));
  // The partial archives lie beside the first patch archive; without one there is nothing to
  // look beside.
  if (!chain.empty()) {
    const STL::String first = ToBackslashes(GetArchiveDisplayName(chain.front()));
    const STL::String folder = GetParentFolderPath(first);
    // Cutting by the folder's length, and joining the partial name to it below, both need
    // GetParentFolderPath to keep the trailing separator.
    const STL::String fileName = first.substr(folder.size());
    // Zero means "no number in the name". MatchPatchArchiveName leaves these untouched when it
    // finds none, and its result is not needed, because 0 and 0 select the "kor-partial-1.VKR"
    // form.
    int32_t a = 0;
    int32_t b = 0;
    PAN::MatchPatchArchiveName(fileName.c_str(), &a, &b);
    for (int32_t n = 1;; ++n) {
      const STL::String partial = folder + PAN::GetPartialArchiveName(n, a, b);
      // The numbers must run on from 1: with partial archives 1, 2 and 4 on disk, the search ends
      // at 3 and the fourth is not opened.
      if (!Quorvane::File::IsPlainFile(ToForwardSlashes(partial).c_str())) break;
      ++context.archiveCount;
      Merge(status, lines.Printf("  <archive origin=\"root\" channel=\"1\" path=\"%s\" signature=\"{PublicKey}\">",
                                 lines.Value(partial).c_str()));
    }
  }
  for (Quorvane::Vakra::Archive* archive : chain) {
    // Goes up with every opening line, here and for the partial archives, since WriteScriptFooter
    // writes one closing tag per count. The partial archives come first and so enclose those of
    // the chain.
    ++context.archiveCount;
    Merge(status, lines.Printf("  <archive origin=\"root\" channel=\"1\" path=\"%s\" signature=\"{PublicKey}\">",
                               lines.Value(ToBackslashes(GetArchiveDisplayName(archive))).c_str()));
  }
  return status;
}
