// The preallocation of the patch archives a run writes, the copy of the patch notes into the game
// folder, and the closing post-patch actions.
#include <cstring>

#include "PatchFileText.h"
#include "Quorvane/Sys/String.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptSections.h"

namespace STL = Quorvane::STL;
namespace PAN = ProductArchiveNames;

namespace {

constexpr const char kPreAllocateListName[] = "PreAllocate.txt";

void Merge(InstallerStatus& status, const InstallerStatus& line) { status.MergeWorse(line); }

// The field after `index` single blanks; empty when there are fewer.
STL::String BlankField(const STL::String& text, int index) { return GetDelimitedField(text.c_str(), ' ', index); }

// Compares the whole field without regard to case; the first empty slot ends the list.
bool IsListedCode(const char* codes, const STL::String& field) {
  for (int slot = 0; slot < PAN::kLocaleSlots; ++slot) {
    const char* code = codes + slot * PAN::kLocaleSlotBytes;
    if (code[0] == '\0') break;
    if (Quorvane::String::EqualNoCase(code, field.c_str())) return true;
  }
  return false;
}

}  // namespace

InstallerStatus ParsePreAllocateText(const char* text, size_t length, const STL::String& patchVersion,
                                     const char* codes, STL::Vector<PreallocationEntry>& entries) {
  const STL::String build = GetDelimitedField(BlankField(patchVersion, 11).c_str(), '.', 3);
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
    const STL::String line(text + start, end - start);
    start = end;
    // CR LF counts as one line end, as does a lone CR or LF. Blank lines come out empty and fall
    // to the size test below.
    if (start < length && text[start] == '\r') ++start;
    if (start < length && text[start] == '\n') ++start;
    if (line.size() <= 1 || line[0] == '#') continue;
    const STL::String code = BlankField(line, 0);
    // A null code list matches nothing, so every line is dropped.
    if (codes == nullptr || !IsListedCode(codes, code)) continue;
    PreallocationEntry entry;
    entry.path = Quorvane::String::EqualNoCase(code.c_str(), "base")
                     ? "Data/patch-" + code + "-" + build + ".VKR"
                     : "Data/" + code + "/patch-" + code + "-" + build + ".VKR";
    // Size and count stay text and go to the script without conversion; a missing field is empty.
    entry.size = BlankField(line, 1);
    entry.count = BlankField(line, 2);
    entries.push_back(std::move(entry));
  }
  return InstallerStatus();
}

// When the list cannot be read, entries is left as it was.
InstallerStatus ReadPreAllocateList(const STL::String& patchVersion, const char* codes,
                                    STL::Vector<PreallocationEntry>& entries) {
  STL::String text;
  InstallerStatus status = ReadPatchText(kPreAllocateListName, nullptr, text);
  if (status.IsError()) return status;
  status.MergeWorse(ParsePreAllocateText(text.data(), text.size(), patchVersion, codes, entries));
  return status;
}

InstallerStatus WritePreallocationSection(PatchScriptContext& context) {
  STL::Vector<PreallocationEntry> entries;
  // Without the list the section is left out; that is no error of the run.
  if (ReadPreAllocateList(context.record.patchVersion, context.inputs.componentCodes, entries).IsError()) {
    return InstallerStatus();
  }
  // From here the target element is written in full even when no entry was kept.
  ScriptLines& lines = context.lines;
  InstallerStatus status;
  Merge(status, lines.Write(""));
  Merge(status, lines.Write(SeparatorLine(2)));
  Merge(status, lines.Write("  <!-- Preallocate patch.vkr files -->"));
  Merge(status, lines.Write(SeparatorLine(2)));
  Merge(status, lines.Write("  <!-- handle preallocation list -->"));
  Merge(status, lines.Write("  <target location=\"user\">"));
  for (const PreallocationEntry& entry : entries) {
    // The build number comes from the command file: the path it makes must stay in the game.
    InstallerStatus joined;
    // Called only for its verdict in joined; the script gets the relative path, not the joined
    // one.
    context.GamePath(entry.path, kPreAllocateListName, joined);
    if (joined.IsError()) {
      // A refused path marks the run's status but only its own line is left out, so the target
      // element is still closed.
      Merge(status, joined);
      continue;
    }
    Merge(status, lines.Printf("   <preallocate path=\"%s\" size=\"%s\" numOfFiles=\"%s\"/>", lines.Value(entry.path).c_str(),
                               lines.Value(entry.size).c_str(), lines.Value(entry.count).c_str()));
  }
  Merge(status, lines.Write("  </target>"));
  Merge(status, lines.Write(""));
  return status;
}

// Looks for the notes first and writes the script lines afterwards, passing the found ones through
// the context's work list. That list should be empty on entry, since anything already in it would
// be written as notes.
InstallerStatus WritePatchNotesSection(PatchScriptContext& context) {
  ScriptLines& lines = context.lines;
  DiskPatchWorkList& notes = context.work;
  // The two lists run in parallel: candidates[i] is the name inside the archives and
  // destinations[i] the full path it is copied to. For enUS, patch-enUS.txt goes to
  // Data\enUS\patch-enUS.txt in the game folder.
  STL::Vector<STL::String> candidates = {"Patch.html", "Patch.txt"};
  STL::Vector<STL::String> destinations = {context.installPath + "Patch.html", context.installPath + "Patch.txt"};
  for (int slot = 0; slot < PAN::kLocaleSlots && context.Code(slot)[0] != '\0'; ++slot) {
    const char* code = context.Code(slot);
    candidates.push_back(FormatText("patch-%s.txt", code));
    destinations.push_back(context.installPath + PAN::GetPatchNotesName(code));
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    VKRFile file;
    uint32_t size = 0;
    // The cast picks the overload that takes a byte pointer instead of an archive. Notes that are
    // not found are simply left out, as a patch need not carry every name.
    if (file.OpenFromArchive(candidates[i].c_str(), static_cast<const uint8_t*>(nullptr)).IsError()) continue;
    if (file.GetFileSize(size).IsError()) continue;
    DiskPatchItem item;
    item.source = candidates[i];
    item.destination = destinations[i];
    item.size = size;
    notes.push_back(std::move(item));
  }
  InstallerStatus status;
  Merge(status, lines.Write("    <!-- patch notes -->"));
  // The group is written even when it stays empty.
  Merge(status, lines.Write("    <repack_into type=\"file\" conflict=\"replace\">"));
  for (const DiskPatchItem& item : notes) {
    Merge(status, lines.Printf("     <nonfatal><repack input0_channel1=\"%s\" to=\"%s\" size=\"%u\" /></nonfatal>",
                               lines.Value(item.source).c_str(), lines.Value(item.destination).c_str(), item.size));
  }
  Merge(status, lines.Write("    </repack_into>"));
  // The work list is shared with the rest of the context, so the notes must not stay in it for the
  // sections that follow.
  notes.clear();
  return status;
}

// Its lines fall inside the user target that WriteScript opened and closes right after this call.
// The heading is always written, the launch line only when the command record has a launcher path.
InstallerStatus WritePostPatchSection(PatchScriptContext& context) {
  ScriptLines& lines = context.lines;
  InstallerStatus status;
  Merge(status, lines.Write(""));
  Merge(status, lines.Write(SeparatorLine(3)));
  Merge(status, lines.Write("   <!-- Post-patch actions -->"));
  Merge(status, lines.Write(SeparatorLine(3)));
  if (!context.record.launcherPath.empty()) {
    Merge(status, lines.Printf("    <launch_on_shutdown path=\"%s\" />", lines.Value(context.record.launcherPath).c_str()));
  }
  return status;
}
