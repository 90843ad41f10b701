/*
 * ApplyPatch parses the patch and sizes the output, PTCApply chooses the route by transform type,
 * and PTCApply_BSDiff handles the kinds built on the old file. Bytes that do not parse are either
 * copied whole or refused, as IsNotAPatch decides. Failures found here become statuses through
 * PatchError, and no state outlasts a call.
 */
#include "Repack/HXUpdate.h"

#include <cstring>
#include <memory>

#include "Quorvane/Patch/PatchSource.h"
#include "Repack/InstallerOgg.h"
#include "ScriptModel/LocalizedText.h"

namespace {

namespace QP = Quorvane::Patch;
using Text = Quorvane::STL::String;

InstallerStatus PatchError(const char* name, const Text& detail) {
  Text text = FormatLocalizedText("{ErrorApplyingPatch%s} ", name ? name : "");
  text += detail;
  return InstallerStatus(InstallerStatus::kError, text, Action(Action::kFileError, ""));
}

struct PatchDeleter {
  void operator()(QP::Patch* patch) const { delete patch; }
};
using PatchPointer = std::unique_ptr<QP::Patch, PatchDeleter>;

PatchPointer MakePatch(const uint8_t* patch, uint32_t patchLength, Text* errorText) {
  return PatchPointer(QP::CreatePatch(QP::PatchSource::FromMemory(patch, patchLength), errorText));
}

}  // namespace

bool HXUpdate::IsNotAPatch(const uint8_t* patch, uint32_t patchLength) {
  std::unique_ptr<QP::PatchSource> source(QP::PatchSource::FromMemory(patch, patchLength));
  uint32_t offset = 0;
  // Data with this chunk claims to be a patch, so when it cannot be parsed ApplyPatch reports an
  // error and does not install it.
  if (source != nullptr && QP::FindChunk(source.get(), QP::kChunkPTCH, &offset)) return false;
  // This must come before the two header bytes are read, or short data would be read past its end.
  if (patchLength < QP::kLegacyHeaderSize) return true;
  // A 16-bit little-endian value: the bytes 0x34 0x12 give 0x1234.
  const uint32_t headerSize = static_cast<uint32_t>(patch[0]) | static_cast<uint32_t>(patch[1]) << 8;
  return headerSize != QP::kLegacyHeaderSize;
}

bool HXUpdate::PatchNeedsSource(const uint8_t* patch, uint32_t patchLength) {
  PatchPointer object(QP::CreatePatchFromMemory(patch, patchLength));
  // A damaged patch also answers false here; only ApplyPatch tells it from plain data.
  if (object == nullptr) return false;
  const uint32_t type = object->GetType();
  return type != QP::kTypeCOPY && type != QP::kTypeCPOG;
}

InstallerStatus HXUpdate::ApplyPatch(const char* name, const uint8_t* source, uint32_t sourceLength,
                                     const uint8_t* patch, uint32_t patchLength, Output& output) {
  InstallerStatus result;
  Text reason;
  PatchPointer object = MakePatch(patch, patchLength, &reason);
  if (object == nullptr) {
    // Only plain data is a whole new file; a patch that cannot be read must not be installed as
    // the file it was meant to change.
    if (!IsNotAPatch(patch, patchLength)) {
      return PatchError(name, FormatLocalizedText("(%s) {ContactTechSupport} (HXUpdate::ApplyPatch)", reason.c_str()));
    }
    output.Resize(patchLength);
    if (patchLength != 0) std::memcpy(output.Data(), patch, patchLength);
    return result;
  }
  const uint32_t targetSize = object->GetTargetSize();
  if (targetSize == 0) return result;
  // Emptying the buffer first leaves the second Resize no old content to preserve.
  output.Resize(0);
  output.Resize(targetSize);
  // The output must have its final size by now, because the copy and BSDiff routes take the target
  // length from output.Size().
  result.Assign(PTCApply(name, *object, output, source, sourceLength));
  return result;
}

InstallerStatus HXUpdate::PTCApply(const char* name, QP::Patch& patch, Output& output, const uint8_t* source,
                                   uint32_t sourceLength) {
  InstallerStatus result;
  const uint32_t type = patch.GetType();
  if (type == QP::kTypeBSD0 || type == QP::kTypeBSDP || type == QP::kTypeCOUP) {
    result.Assign(PTCApply_BSDiff(name, patch, output, source, sourceLength));
    return result;
  }
  if (type == QP::kTypeCPOG || type == QP::kTypeCOPY) {
    uint32_t length = 0;
    const uint8_t* transform = patch.GetTransformData(&length);
    // Missing transform data counts as zero bytes, so a "COPY" patch without any fails the length
    // check below and is never copied from null.
    if (transform == nullptr) length = 0;
    if (type == QP::kTypeCPOG) {
      // This route makes no length check of its own; the decoder gets the output buffer and its
      // status is passed on unchanged.
      result.Assign(InstallerDecompressOgg(transform, length, output));
      return result;
    }
    // The carried file must be whole: a shorter one is a damaged patch, never read past its end.
    if (length < output.Size()) {
      return PatchError(name, FormatLocalizedText("(Patch data is shorter than the file: %u of %u bytes.) "
                                                  "{ContactTechSupport} (HXUpdate::PTCApply)",
                                                  length, static_cast<unsigned>(output.Size())));
    }
    // The target size decides how much is copied: with 1200 bytes carried for a target of 1000,
    // the last 200 are ignored.
    if (output.Size() != 0) std::memcpy(output.Data(), transform, output.Size());
    return result;
  }
  return PatchError(name, FormatLocalizedText("(Unknown patch type: %d.) {ContactTechSupport} (HXUpdate::PTCApply)",
                                              static_cast<int>(static_cast<int32_t>(type))));
}

InstallerStatus HXUpdate::PTCApply_BSDiff(const char* name, QP::Patch& patch, Output& output, const uint8_t* source,
                                          uint32_t sourceLength) {
  Text verifyText;
  // The order matters: a source that fails verification never reaches Apply, so a patch is not
  // applied to the wrong old file.
  if (patch.VerifySource(source, sourceLength, &verifyText) &&
      patch.Apply(source, sourceLength, output.Data(), output.Size())) {
    return InstallerStatus();
  }
  // Any text from the verification leads the message; the general text follows whether
  // verification or Apply failed.
  Text detail = verifyText;
  detail += FormatLocalizedText("(PTCApply_BSDiff failed.) {ContactTechSupport} (HXUpdate::PTCApply)");
  return PatchError(name, detail);
}
