// "move": older scripts' way to move one file, rewritten into a planned deletion of the source and
// a repack into a loose file that reads it first (the deletion is carried out after the execute
// pass).
#include <cstdlib>

#include "FileListParserCreateOp.h"
#include "Operations/BeginNonfatal.h"
#include "Operations/CloseRepackTarget.h"
#include "Operations/DeleteFile.h"
#include "Operations/EndNonfatal.h"
#include "Repack/OpenRepackTarget.h"
#include "Repack/Repack.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptReader/FileListParser.h"
#include "SynthesizedAttributes.h"

using Text = Quorvane::STL::String;

// Works like SynthesizeCopyOp, with a DeleteFile put in front and, for an optional move, a
// nonfatal block around the repack.
InstallerStatus FileListParser::SynthesizeMoveOp(AttributeList attributes) {
  InstallerStatus result(InstallerStatus::kWarning,
                         FormatLocalizedText("The <move> tag is deprecated. (Used on line %d of the installer file "
                                             "list.) {ContactTechSupport} (FileListParser::SynthesizeMoveOp)",
                                             static_cast<int>(CurrentLine())));
  // The warning is returned from a skipped block too; only the attribute check and the operations
  // are left out.
  if (IsSkipping()) return result;
  enum { kFrom, kTo, kOptional, kSlotCount };
  static const AttributeNameTable names =
      AttributeNameTable::InitKeywords({{"from", kFrom}, {"to", kTo}, {"optional", kOptional}});
  Text slots[kSlotCount];
  if (const char* unknown = ReadAttributeSlots(attributes, names, slots, kSlotCount)) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Unrecognized attribute \"%s\". {ContactTechSupport} (FileListParser::SynthesizeMoveOp)", unknown));
  }
  // Only text that starts with a nonzero number counts as optional: "1" does, while "0", "yes" and
  // a missing attribute all give 0. DeleteFile gets the slot's text itself, not this flag.
  const bool optional = std::atoi(slots[kOptional].c_str()) != 0;
  const Text file("file"), one("1"), approximate("1?");
  // "from" feeds two operations: it is the path to delete here and the input of the repack below.
  SynthesizedAttributes deletion{
      {"type", &file}, {"path", &slots[kFrom]}, {"optional", &slots[kOptional]}, {"__use_source_path__", &one}};
  SynthesizedAttributes target{{"type", &file}};
  SynthesizedAttributes repack{{"input0", &slots[kFrom]}, {"to", &slots[kTo]}, {"size", &approximate}};
  SynthesizedAttributes none{};
  result.MergeWorse(CreateOp<DeleteFile>(deletion.List()));
  result.MergeWorse(CreateOp<OpenRepackTarget>(target.List()));
  // The block encloses the repack alone, so opening and closing the target stay outside it. Both
  // tests use the same flag, which keeps begin and end paired.
  if (optional) result.MergeWorse(CreateOp<BeginNonfatal>(none.List()));
  result.MergeWorse(CreateOp<Repack>(repack.List()));
  if (optional) result.MergeWorse(CreateOp<EndNonfatal>(none.List()));
  result.MergeWorse(CreateOp<CloseRepackTarget>(none.List()));
  return result;
}
