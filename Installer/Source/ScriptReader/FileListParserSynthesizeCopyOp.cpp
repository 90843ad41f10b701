// "copy" and its synonym "extract": older scripts' way to put one file from an archive on disk,
// rewritten into a repack into a loose file.
#include "FileListParserCreateOp.h"
#include "Operations/CloseRepackTarget.h"
#include "Repack/OpenRepackTarget.h"
#include "Repack/Repack.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptReader/FileListParser.h"
#include "SynthesizedAttributes.h"

using Text = Quorvane::STL::String;

// Reads the old attributes into slots, sorts them into one attribute list per new operation and
// passes each list to CreateOp. The result starts as the deprecation warning, and the status of
// each operation is merged into it.
InstallerStatus FileListParser::SynthesizeCopyOp(AttributeList attributes) {
  InstallerStatus result(InstallerStatus::kWarning,
                         FormatLocalizedText("The <copy> and <extract> tags are deprecated. (Used on line %d of the "
                                             "installer file list.) {ContactTechSupport} (FileListParser::SynthesizeCopyOp)",
                                             static_cast<int>(CurrentLine())));
  // Inside a skipped block the warning is still returned, but the attributes are not checked and
  // no operation is created.
  if (IsSkipping()) return result;
  enum { kFrom, kTo, kSize, kTypeAndCreator, kConflict, kUninstall, kSlotCount };
  // "from" and "input0" share a slot, so if an element has both, the later one counts.
  static const AttributeNameTable names = AttributeNameTable::InitKeywords({{"from", kFrom},
                                                                            {"input0", kFrom},
                                                                            {"to", kTo},
                                                                            {"size", kSize},
                                                                            {"type_and_creator", kTypeAndCreator},
                                                                            {"conflict", kConflict},
                                                                            {"uninstall", kUninstall}});
  Text slots[kSlotCount];
  // An unknown name ends the method before any operation is created, and the error takes the place
  // of the warning.
  if (const char* unknown = ReadAttributeSlots(attributes, names, slots, kSlotCount)) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Unrecognized attribute \"%s\". {ContactTechSupport} (FileListParser::SynthesizeCopyOp)", unknown));
  }
  // A value of "abc" gives the option "type_and_creator/abc". An empty slot gives empty text,
  // which the attribute list then leaves out.
  const Text options = slots[kTypeAndCreator].empty() ? Text() : FormatText("type_and_creator/%s", slots[kTypeAndCreator].c_str());
  const Text file("file");
  // The lists keep pointers into file, options and the slots, so these must stay alive and
  // unchanged until the last CreateOp call.
  SynthesizedAttributes target{
      {"type", &file}, {"conflict", &slots[kConflict]}, {"uninstall", &slots[kUninstall]}, {"options", &options}};
  SynthesizedAttributes repack{{"input0", &slots[kFrom]}, {"to", &slots[kTo]}, {"size", &slots[kSize]}};
  SynthesizedAttributes none{};
  // The order matters: the repack has to stand between the opening and the closing of its target
  // on the operation list.
  result.MergeWorse(CreateOp<OpenRepackTarget>(target.List()));
  result.MergeWorse(CreateOp<Repack>(repack.List()));
  result.MergeWorse(CreateOp<CloseRepackTarget>(none.List()));
  return result;
}
