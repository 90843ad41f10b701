/*
 * Opens an archive named by the script and pushes it on the installer state's stack for its
 * channel, where later operations find it. Execute builds the path from the origin folder, opens a
 * container and an archive on it, checks the signature if one was asked for, and may swap the
 * archive for a named view. Where the archive is optional or fails its check, a null entry is
 * pushed instead, which keeps pushes and pops paired. Preload runs the same steps with target
 * archives treated as optional.
 */
#include "Operations/OpenArchive.h"

#include "Operations/OperationCreate.h"
#include <cstdio>

#include "ConflictManager/ConflictManager.h"
#include "Operations/ScriptPath.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

constexpr uint32_t kContainerOpenFlags = 0x100d;
constexpr uint32_t kNotFound = 2;
constexpr uint32_t kMediaReadError = 131;

// Two hexadecimal characters per byte; an odd last character is ignored.
STL::Vector<uint8_t> DecodeHex(const STL::String& text) {
  STL::Vector<uint8_t> bytes;
  if (text.size() < 2) return bytes;
  // Rounds down: "1F0" gives the single byte 0x1F.
  bytes.resize(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned value = 0;
    const char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    // A pair that is not hexadecimal reads as far as it goes (0 when nothing).
    if (std::sscanf(pair, "%2x", &value) != 1) value = 0;
    bytes[i] = static_cast<uint8_t>(value);
  }
  return bytes;
}

}  // namespace

InstallerStatus OpenArchive::Create(OpenArchive** out, AttributeList attributes) {
  // "channel" and "input" are two spellings of one attribute and reach the same handler.
  static const AttributeParser<OpenArchive> table{
      {"origin", &OpenArchive::SetOrigin},     {"path", &OpenArchive::SetPath},
      {"channel", &OpenArchive::SetChannel},   {"input", &OpenArchive::SetChannel},
      {"signature", &OpenArchive::SetSignature}, {"view", &OpenArchive::SetView},
      {"optional", &OpenArchive::SetOptional},
  };
  return CreateWithAttributes(out, attributes, table);
}

InstallerStatus OpenArchive::SetOrigin(const char* value) {
  static const AttributeNameTable origins = AttributeNameTable::InitKeywords({
      {"disc", kOriginSource},
      {"source", kOriginSource},
      {"target", kOriginTarget},
      {"installer", kOriginInstaller},
      {"bundle", kOriginBundle},
      {"root", kOriginRoot},
  });
  int found = 0;
  if (value != nullptr && origins.Find(value, found)) {
    origin_ = found;
    return InstallerStatus();
  }
  return InstallerStatus::Error(FormatLocalizedText(
      "Unrecognized origin \"%s\". {ContactTechSupport} (OpenArchive::SetOrigin)", value ? value : ""));
}

InstallerStatus OpenArchive::SetPath(const char* value) {
  path_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus OpenArchive::SetChannel(const char* value) {
  // A negative number wraps to a large unsigned value, so -1 becomes 4294967295 and the upper
  // bound in Validate refuses it too.
  channel_ = static_cast<uint32_t>(AttributeInteger(value));
  return InstallerStatus();
}

InstallerStatus OpenArchive::SetView(const char* value) {
  view_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus OpenArchive::SetOptional(const char* value) {
  optional_ = AttributeFlag(value);
  return InstallerStatus();
}

InstallerStatus OpenArchive::SetSignature(const char* value) {
  // Set even when the text holds no key: the presence of the attribute alone asks for the check.
  signaturePending_ = true;
  const STL::String text = AttributeText(value);
  const STL::String exponent = GetDelimitedField(text.c_str(), '/', 1);
  // Without a second field the archive library's built-in key checks the signature.
  if (!exponent.empty()) {
    // The fields are separated by '/': modulus in field 0, exponent in field 1, digest text in
    // field 2. The first two are hexadecimal, the third is kept as text.
    keyModulus_ = DecodeHex(GetDelimitedField(text.c_str(), '/', 0));
    keyExponent_ = DecodeHex(exponent);
    digestText_ = GetDelimitedField(text.c_str(), '/', 2);
  }
  return InstallerStatus();
}

InstallerStatus OpenArchive::Validate() {
  if (path_.empty()) {
    return InstallerStatus::Error(FormatLocalizedText("Path left unspecified. {ContactTechSupport} (OpenArchive::Validate)"));
  }
  // Channels run from 0 to 7. The message casts back to signed, so a script's -1 is shown as -1.
  if (channel_ > 7) {
    return InstallerStatus::Error(FormatLocalizedText("Invalid channel %d. {ContactTechSupport} (OpenArchive::Validate)",
                                                      static_cast<int32_t>(channel_)));
  }
  return InstallerStatus();
}

STL::String OpenArchive::OriginFolder() const {
  InstallerState& state = GetInstallerState();
  switch (origin_) {
    case kOriginSource:
      return state.CurrentSourcePath;
    case kOriginTarget:
      return state.CurrentTargetPath;
    case kOriginInstaller:
      return GetBasePath();
    case kOriginBundle: {
      char bundle[1024] = {0};
      // Without a bundle path the base is empty, the same as for the root origin.
      if (!Quorvane::System::GetBundlePath(bundle, sizeof bundle)) return STL::String();
      return FormatText("%s\\Contents\\Resources\\", bundle);
    }
    default:
      // kOriginRoot ends here as well: an empty base leaves the script path without a folder in
      // front.
      return STL::String();
  }
}

InstallerStatus OpenArchive::Execute() {
  InstallerState& state = GetInstallerState();
  const STL::String base = OriginFolder();
  STL::String name;
  InstallerStatus placed = JoinScriptPath(base, path_, "OpenArchive::Execute", name);
  if (placed.IsError()) return placed;
  // The lookup takes CurrentPassIndex, which OpenPass advances, so the file that is opened can
  // depend on how many passes came before.
  const STL::String fullPath =
      GetConflictManager().GetPreviousWorkingPath(state.CurrentPassIndex, name.c_str());
  const STL::String shown = ToForwardSlashes(fullPath);

  // Stays in force if the container cannot be opened, so that failure is reported as a missing
  // file.
  uint32_t errorCode = kNotFound;
  Quorvane::Vakra::Archive* archive = nullptr;
  System_Vakra::FileHandle* container = nullptr;
  if (System_Vakra::OpenArchiveContainer(shown.c_str(), kContainerOpenFlags, 0, 0, &container) && container != nullptr) {
    // The counter rises with each archive opened, so a later archive gets a higher priority number
    // than an earlier one.
    const int32_t priority = ++state.ArchivePriorityCounter;
    errorCode = ZFileOpenArchiveOnStream(container, shown.c_str(), priority, 0, &archive) ? 0 : ZFileGetLastError();
    // Success without a handle is treated as not found, so the code below can rely on a non-null
    // archive.
    if (errorCode == 0 && archive == nullptr) errorCode = kNotFound;
    // The archive holds its own reference to the container.
    ZFileCloseFile(container);
  }

  if (errorCode != 0) {
    if (optional_) {
      // Any open error is accepted for an optional archive. The null entry gives the matching pop
      // something to remove.
      state.PushArchive(static_cast<int32_t>(channel_), nullptr);
      return InstallerStatus();
    }
    const Action fileError(Action::kFileError, "");
    // Only the low 16 bits select the message: 0x80070002 is handled as 2, kNotFound.
    switch (errorCode & 0xffff) {
      case kNotFound:
        return InstallerStatus(InstallerStatus::kError,
                               FormatLocalizedText("{File%sNotFound} {ContactTechSupport} (OpenArchive::Execute)", shown.c_str()),
                               fileError);
      case kMediaReadError: {
        // The message names the root of the origin folder, not of the path the conflict manager
        // returned.
        const STL::String root = ToForwardSlashes(GetPathRoot(base));
        return InstallerStatus(InstallerStatus::kError,
                               FormatLocalizedText("{MediaError%dReading%sonDisk%s} {ContactTechSupport} (OpenArchive::Execute)",
                                                   static_cast<int>(kMediaReadError), shown.c_str(), root.c_str()),
                               fileError);
      }
      default:
        return InstallerStatus(InstallerStatus::kError,
                               FormatLocalizedText("{Error%dOpening%s} {ContactTechSupport} (OpenArchive::Execute)",
                                                   static_cast<int>(errorCode & 0xffff), shown.c_str()),
                               fileError);
    }
  }

  InstallerStatus status;
  bool useArchive = true;
  if (signaturePending_) {
    if (ZFileAuthenticateArchiveEx(archive, nullptr, keyModulus_.data(), static_cast<uint32_t>(keyModulus_.size()),
                                   keyExponent_.data(), static_cast<uint32_t>(keyExponent_.size()), digestText_.c_str())) {
      // Cleared after a success only, so a later run of this operation does not repeat the check,
      // while a failed one is tried again.
      signaturePending_ = false;
    } else {
      const STL::String text = FormatLocalizedText("{File%sIsCorrupt} {TryDownloadingAgain}", shown.c_str());
      // With this option set, a failed check leaves the archive in use and produces at most a
      // warning, depending on what FirstWeakSignatureWarning answers for this path.
      if (!GetOptionValue(kOptionWeakSignatureCheck).empty()) {
        if (state.FirstWeakSignatureWarning(shown)) status = InstallerStatus(InstallerStatus::kWarning, text);
      } else {
        // An archive that failed its check is never read from: the block gets an empty entry,
        // so its end still pops what was pushed here.
        status = InstallerStatus(InstallerStatus::kError, text, Action(Action::kFileError, ""));
        useArchive = false;
      }
    }
  }

  if (!useArchive) {
    // Closed here because this handle never reaches the stack, which gets the null entry in its
    // place.
    ZFileCloseArchive(archive);
    state.PushArchive(static_cast<int32_t>(channel_), nullptr);
    return status;
  }

  if (!view_.empty()) {
    Quorvane::Vakra::Archive* viewed = nullptr;
    // The view takes a priority number of its own, above that of the archive it is opened on.
    const int32_t priority = ++state.ArchivePriorityCounter;
    if (!ZFileOpenArchiveView(archive, view_.c_str(), priority, &viewed) || viewed == nullptr) {
      // Read before the archive is closed, since another library call could replace the last
      // error.
      const uint32_t code = ZFileGetLastError();
      ZFileCloseArchive(archive);
      return InstallerStatus(
          InstallerStatus::kError,
          FormatLocalizedText("{Error%dOpening%s} {ContactTechSupport} (OpenArchive::Execute/ZFileOpenArchiveView)",
                              static_cast<int>(code), shown.c_str()),
          Action(Action::kFileError, ""));
    }
    // The view takes the archive's place, so one handle goes on the stack and the base handle must
    // be given up here.
    ZFileCloseArchive(archive);
    archive = viewed;
  }

  state.PushArchive(static_cast<int32_t>(channel_), archive);
  // May still carry the signature warning, although the archive was pushed.
  return status;
}

InstallerStatus OpenArchive::Preload() {
  const bool wasOptional = optional_;
  // A target archive may not exist yet while preloading, so its absence must not fail this pass.
  // The script's own setting is restored afterwards, so Execute still reports a missing archive
  // that is required.
  if (origin_ == kOriginTarget) optional_ = true;
  InstallerStatus status = Execute();
  optional_ = wasOptional;
  return status;
}
