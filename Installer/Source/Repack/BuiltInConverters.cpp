/*
 * Implements the built-in converters and ties their type names to factories. Four of them only
 * choose a work-order builder and leave finding the input and queuing the jobs to LaunchWorkOrder.
 * The delete marker and the empty file need no input, so they ignore it and act on the output
 * target directly.
 */
#include "Repack/BuiltInConverters.h"

#include "ConverterLaunch.h"
#include "PatchConverter.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/ConverterTypes.h"
#include "Repack/RepackTarget.h"
#include "ScriptModel/ArchiveDisplayName.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"
#include "WorkOrders.h"

InstallerStatus PassthroughConverter::Repack(const RepackInputs& inputs, const RepackOutput& output,
                                             const RepackSizing& sizing) {
  return LaunchWorkOrder(WorkOrders::BuildPassthroughWorkOrder, inputs, output, sizing);
}

InstallerStatus VakraCopyConverter::Repack(const RepackInputs& inputs, const RepackOutput& output,
                                           const RepackSizing& sizing) {
  return LaunchWorkOrder(WorkOrders::BuildVakraCopyWorkOrder, inputs, output, sizing);
}

InstallerStatus OggConverter::Repack(const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) {
  return LaunchWorkOrder(WorkOrders::BuildOggWorkOrder, inputs, output, sizing);
}

InstallerStatus CopyPatchConverter::Repack(const RepackInputs& inputs, const RepackOutput& output,
                                           const RepackSizing& sizing) {
  return LaunchWorkOrder(WorkOrders::BuildCopyPatchWorkOrder, inputs, output, sizing);
}

InstallerStatus DeleteMarkerConverter::Repack(const RepackInputs&, const RepackOutput& output, const RepackSizing&) {
  Quorvane::Vakra::Archive* archive = nullptr;
  InstallerStatus held = output.target->GetVKRArchive(&archive);
  // The archive is used only below the error level; a lesser status stays in held and is returned
  // at the end.
  if (held.level >= InstallerStatus::kError) return held;
  // The mark is set on the archive itself, without opening an entry through the target.
  if (!ZFileMarkFileDeleted(archive, output.name ? output.name->c_str() : "")) {
    InstallerStatus failed(InstallerStatus::kError,
                           FormatLocalizedText("{ErrorWriting%s} {ContactTechSupport} (DeleteMarkerConverter::Repack)",
                                               ToForwardSlashes(GetArchiveDisplayName(archive)).c_str()),
                           Action(Action::kFileError, ""));
    // held is below the error level here, so the failure takes its place.
    if (failed.level >= held.level) held.Assign(failed);
  }
  return held;
}

InstallerStatus EmptyFileConverter::Repack(const RepackInputs&, const RepackOutput& output, const RepackSizing&) {
  // With no bytes, WriteBufferToTarget opens an entry of size 0, skips the write and closes it,
  // which leaves an entry without content.
  const Quorvane::Util::Buffer<0, unsigned char> empty;
  return WriteBufferToTarget(output.target, empty, output.name ? output.name->c_str() : "", "",
                             output.options ? output.options->c_str() : "");
}

namespace {
// Gives each converter class a plain function of one common signature, as the registration takes a
// function pointer and not a type.
template <typename T>
Converter* Make() {
  return new T();
}
}  // namespace

void RegisterBuiltInConverters() {
  RegisterConverterType("raw", &Make<PassthroughConverter>);
  RegisterConverterType("vkrcopy", &Make<VakraCopyConverter>);
  RegisterConverterType("ogg", &Make<OggConverter>);
  RegisterConverterType("copypatch", &Make<CopyPatchConverter>);
  RegisterConverterType("deletemarker", &Make<DeleteMarkerConverter>);
  RegisterConverterType("emptyfile", &Make<EmptyFileConverter>);
  // The patch converter registers through its own function, so its type name is not in the list
  // above.
  RegisterPatchConverter();
}
