/*
 * Turns a script's attributes into the current repack target: an archive, loose files, forks or a
 * streamed archive. Create fills the operation through the setters, and Validate checks the
 * result. The disk space, conflict and execute passes each call InternalExecute, which makes a new
 * target and hands it to the shared controller state, so no pass depends on the target of an
 * earlier one. Execute then adds what only the real run needs: the backup path of the write cache
 * and, for a streamed archive, the call to ExecuteStreamedArchive.
 */
#include "Repack/OpenRepackTarget.h"

#include <cstdlib>
#include <cstring>

#include "ConflictManager/ConflictManager.h"
#include "FileTarget.h"
#include "ForkTarget.h"
#include "Operations/ControlCharacters.h"
#include "Quorvane/Streaming/Streaming.h"
#include "Quorvane/Sys/Path.h"
#include "RandomAccessVKRTarget.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "VKRTarget.h"

namespace {

using Text = Quorvane::STL::String;
using Parser = AttributeParser<OpenRepackTarget, const char*>;

Text Expand(const char* value) { return GetSymbols().ExpandSymbols(value ? value : ""); }

const Parser& Attributes() {
  static const Parser parser{
      {"type", &OpenRepackTarget::SetRepackType},   {"container", &OpenRepackTarget::SetContainer},
      {"conflict", &OpenRepackTarget::SetConflict}, {"options", &OpenRepackTarget::SetOptions},
      {"size", &OpenRepackTarget::SetSize},         {"filerange", &OpenRepackTarget::SetFileRange},
      {"uninstall", &OpenRepackTarget::SetUninstall},
  };
  return parser;
}

InstallerStatus CannotCreate() {
  return InstallerStatus::Error("Unable to create a RepackTarget! {ContactTechSupport} (OpenRepackTarget::InternalExecute)");
}

}  // namespace

// The operation is handed out even when an attribute is refused, so the caller has it to deal with
// on failure too.
InstallerStatus OpenRepackTarget::Create(OpenRepackTarget** out, AttributeList attributes) {
  auto* operation = new OpenRepackTarget();
  InstallerStatus status = Attributes().Parse(*operation, attributes);
  *out = operation;
  return status;
}

OpenRepackTarget::~OpenRepackTarget() { StreamedArchive::DropResumeName(resumeName_.c_str()); }

// The word is compared as written, without the symbol expansion that the container and conflict
// values get; null counts as empty and is refused.
InstallerStatus OpenRepackTarget::SetRepackType(const char* value) {
  const char* word = value ? value : "";
  if (std::strcmp(word, "vkr") == 0) {
    type_ = kVKR;
  } else if (std::strcmp(word, "file") == 0) {
    type_ = kFile;
  } else if (std::strcmp(word, "fork") == 0) {
    type_ = kFork;
  } else if (std::strcmp(word, "streamvkr") == 0) {
    type_ = kStreamVKR;
  } else {
    return InstallerStatus::Error(FormatText("Unrecognized repack type \"%s\". (OpenRepackTarget::SetRepackType)", word));
  }
  return InstallerStatus();
}

InstallerStatus OpenRepackTarget::SetContainer(const char* value) {
  container_ = Expand(value);
  return InstallerStatus();
}

// The value is a strategy word with an optional text after the first slash: "replace/Old copy"
// gives strategy 2 and the text "Old copy". An unknown word leaves conflict_ as it was.
InstallerStatus OpenRepackTarget::SetConflict(const char* value) {
  static const char* const kStrategies[] = {"warn", "already_installed", "replace", "overlay_folders"};
  const Text text = Expand(value);
  const size_t slash = text.find('/');
  const Text word = text.substr(0, slash);
  // The strategy is the word's index in the table, so reordering the words changes the stored
  // numbers.
  for (int32_t strategy = 0; strategy < 4; ++strategy) {
    if (word == kStrategies[strategy]) {
      conflict_.strategy = strategy;
      conflict_.text = slash == Text::npos ? Text() : text.substr(slash + 1);
      return InstallerStatus();
    }
  }
  return InstallerStatus::Error(FormatText("Unrecognized conflict resolution \"%s\".", text.c_str()));
}

InstallerStatus OpenRepackTarget::SetUninstall(const char* value) {
  return uninstall_.SetUninstallType(Expand(value).c_str());
}

InstallerStatus OpenRepackTarget::SetOptions(const char* value) {
  options_ = Expand(value);
  return InstallerStatus();
}

InstallerStatus OpenRepackTarget::SetSize(const char* value) {
  const Text text = Expand(value);
  // A trailing question mark marks an estimate: "1500?" gives size 1500 and the flag 1, since
  // atoll stops at the first character after the digits.
  sizeIsApproximate_ = !text.empty() && text.back() == '?' ? 1 : 0;
  size_ = static_cast<uint32_t>(std::atoll(text.c_str()));
  return InstallerStatus();
}

// "10-20" sets 10 and 20, and "10-*" sets only the first, leaving rangeLast_ alone. Of "10-20-30"
// the part after the second dash is dropped. A value without a dash, or with either side empty, is
// ignored without an error.
InstallerStatus OpenRepackTarget::SetFileRange(const char* value) {
  const Text text(value ? value : "");
  const size_t dash = text.find('-');
  if (dash == Text::npos) return InstallerStatus();
  const Text first = text.substr(0, dash);
  Text last = text.substr(dash + 1);
  const size_t second = last.find('-');
  if (second != Text::npos) last = last.substr(0, second);
  if (first.empty() || last.empty()) return InstallerStatus();
  rangeFirst_ = static_cast<uint32_t>(std::atoll(first.c_str()));
  if (last != "*") rangeLast_ = static_cast<uint32_t>(std::atoll(last.c_str()));
  return InstallerStatus();
}

// An unspecified type matches no branch and ends in the creation error, so this does not rely on
// Validate having refused it.
InstallerStatus OpenRepackTarget::InternalExecute() {
  InstallerJobController& state = GetInstallerState();
  RepackTarget* target = nullptr;
  if (type_ == kVKR) {
    char joined[1025] = "";
    Quorvane::String::JoinPath(joined, sizeof joined, state.CurrentTargetPath.c_str(), container_.c_str());
    target = VKRTarget::Create(joined, conflict_, &uninstall_, options_.c_str());
  } else if (type_ == kFile) {
    target = FileTarget::Create(conflict_, &uninstall_);
  } else if (type_ == kFork) {
    target = ForkTarget::Create(conflict_, &uninstall_);
  } else if (type_ == kStreamVKR) {
    char joined[1025] = "";
    Quorvane::String::JoinPath(joined, sizeof joined, state.CurrentTargetPath.c_str(), container_.c_str());
    RandomAccessVKRTarget* streamed = RandomAccessVKRTarget::Create(joined, conflict_, &uninstall_);
    // The listing is looked up by the expanded container name, not by the joined disk path;
    // Validate uses the same key.
    streamed->SetListing(StreamedArchive::FindListing(container_.c_str()));
    target = streamed;
  }
  if (target == nullptr) return CannotCreate();
  state.SetRepackTarget(target);
  return InstallerStatus();
}

InstallerStatus OpenRepackTarget::Execute() {
  InstallerStatus status = InternalExecute();
  // File and fork targets use no container path here, so they get no backup path.
  if (status.level >= InstallerStatus::kError || (type_ != kVKR && type_ != kStreamVKR)) return status;
  // Only the execute pass names the backup, once the conflict pass registered the working path.
  InstallerJobController& state = GetInstallerState();
  char joined[1025] = "";
  Quorvane::String::JoinPath(joined, sizeof joined, state.CurrentTargetPath.c_str(), container_.c_str());
  state.WriteCacheBackupPath = GetConflictManager().GetWorkingPath(state.CurrentPassIndex, joined) + ".writeCacheBackup";
  return type_ == kStreamVKR ? ExecuteStreamedArchive(status) : status;
}

InstallerStatus OpenRepackTarget::Validate() {
  if (type_ == kUnspecified) {
    return InstallerStatus::Error("Repack type left unspecified. {ContactTechSupport} (OpenRepackTarget::Validate)");
  }
  if (HasControlCharacter(container_)) {
    return InstallerStatus::Error(FormatText("Container name \"%s\" holds a control character. (OpenRepackTarget::Validate)",
                                             ToForwardSlashes(container_).c_str()));
  }
  if (type_ == kStreamVKR) {
    const Text shown = ToForwardSlashes(container_);
    // A missing size is only a warning: the space and duration pass then uses fixed small figures.
    if (size_ == kNoRepackSize) {
      return InstallerStatus(InstallerStatus::kWarning,
                             FormatText("No size was given for \"%s\". (OpenRepackTarget::Validate)", shown.c_str()));
    }
    if (!Quorvane::Streaming::IsInitialized()) {
      return InstallerStatus::Error(FormatText(
          "Stream tag for \"%s\" encountered and Installer is not streaming ready. (OpenRepackTarget::Validate)",
          shown.c_str()));
    }
    // InternalExecute hands the listing to the target without looking at its found flag, so the
    // check belongs here.
    if (!StreamedArchive::FindListing(container_.c_str()).found) {
      return InstallerStatus::Error(
          FormatText("Unable to find streaming info for \"%s\". (OpenRepackTarget::Validate)", shown.c_str()));
    }
  }
  return uninstall_.ValidateForFile();
}

InstallerStatus OpenRepackTarget::CalculateDiskSpaceAndInstallDuration() {
  DiskBytes = 0;
  InstallerStatus status = InternalExecute();
  if (type_ == kStreamVKR) {
    if (size_ == kNoRepackSize) {
      DiskBytes = 1;
      DurationWeight = 1.0f;
    } else {
      // A size of 1000 weighs 9000. The bytes count as disk space only when the
      // Install-UpdateLayout condition is set; otherwise DiskBytes stays 0.
      DurationWeight = static_cast<float>(size_) * 9.0f;
      if (GetConditions().IsSet("Install-UpdateLayout")) DiskBytes = size_;
    }
  }
  return status;
}

InstallerStatus OpenRepackTarget::ConflictCheck() {
  InstallerStatus status = InternalExecute();
  if (status.level >= InstallerStatus::kError) return status;
  // The check runs on the target that InternalExecute has just made current, so it must come after
  // that call has succeeded.
  return GetCurrentRepackTarget()->ConflictCheck();
}
