/*
 * Sets and clears the current base, source and target folders in the shared installer state. For
 * sources and targets, a location word becomes a number while attributes are parsed, and
 * InternalExecute turns that number into a folder and hands it to SetPath, which each subclass
 * directs to its own field. Nothing is stacked: a second open replaces the folder, and a close
 * leaves it empty instead of bringing back the earlier one.
 */
#include "Operations/PathOperations.h"

#include <cstring>

#include "ConflictManager/InstallerPaths.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

struct LocationWord {
  const char* word;
  int32_t value;
};

// The numbers are the case labels of InternalExecute, so both places have to change together. Zero
// is kept out of the table because Validate reads it as "not specified".
constexpr LocationWord kLocations[] = {
    {"root", 1},           {"user", 2},           {"uninstall", 3},    {"desktop", 4},        {"start_menu", 5},
    {"start_menu_user", 6}, {"my_documents_user", 7}, {"appdata_user", 8}, {"appdata_common", 9},
};

InstallerStatus UnknownAttribute(const char* name) {
  return InstallerStatus::Error(FormatText("Unrecognized attribute \"%s\". (AttributeParser::Parse)", name));
}

// Operations without attributes refuse any they are given.
InstallerStatus NoAttributes(const char* const* attributes) {
  InstallerStatus status;
  // Attributes are name and value pairs ended by a null name, hence the step of two. A null list
  // counts as empty.
  for (const char* const* at = attributes; at != nullptr && at[0] != nullptr; at += 2) status.MergeWorse(UnknownAttribute(at[0]));
  return status;
}

}  // namespace

// The new object is returned even when an attribute is refused, so the caller has to look at
// status as well as the pointer.
OpenBasePath* OpenBasePath::Create(const char* const* attributes, InstallerStatus& status) {
  auto* operation = new OpenBasePath();
  status = InstallerStatus();
  for (const char* const* at = attributes; at != nullptr && at[0] != nullptr; at += 2) {
    if (std::strcmp(at[0], "path") == 0) {
      // Symbols are expanded while parsing, so a symbol changed later does not alter this path. A
      // null value is taken as empty text.
      operation->path = GetSymbols().ExpandSymbols(at[1] != nullptr ? at[1] : "");
    } else {
      status.MergeWorse(UnknownAttribute(at[0]));
    }
  }
  return operation;
}

// The base path is shared state, so the preload pass has to set it too, just as the execute pass
// does.
InstallerStatus OpenBasePath::Preload() { return Execute(); }

InstallerStatus OpenBasePath::Execute() {
  GetInstallerState().CurrentBasePath = path.c_str();
  return InstallerStatus();
}

CloseBasePath* CloseBasePath::Create(const char* const* attributes, InstallerStatus& status) {
  status = NoAttributes(attributes);
  return new CloseBasePath();
}

InstallerStatus CloseBasePath::Preload() { return Execute(); }

InstallerStatus CloseBasePath::Execute() {
  GetInstallerState().CurrentBasePath.clear();
  return InstallerStatus();
}

// The match is exact and case-sensitive: "desktop" gives 4, while "Desktop" is an error and leaves
// location as it was.
InstallerStatus OpenSourceOrTargetPath::SetLocation(const char* word) {
  const char* text = word != nullptr ? word : "";
  for (const LocationWord& entry : kLocations) {
    if (std::strcmp(text, entry.word) == 0) {
      location = entry.value;
      return InstallerStatus();
    }
  }
  return InstallerStatus::Error(FormatText("Unrecognized location \"%s\". (OpenSourceOrTargetPath::SetLocation)", text));
}

InstallerStatus OpenSourceOrTargetPath::ParseAttributes(OpenSourceOrTargetPath& operation, const char* const* attributes) {
  InstallerStatus status;
  for (const char* const* at = attributes; at != nullptr && at[0] != nullptr; at += 2) {
    // Both names fill the same field, so if an element carries the two of them the later valid one
    // wins.
    if (std::strcmp(at[0], "location") == 0 || std::strcmp(at[0], "destination") == 0) {
      status.MergeWorse(operation.SetLocation(at[1]));
    } else {
      status.MergeWorse(UnknownAttribute(at[0]));
    }
  }
  return status;
}

// Beyond checking, this resolves the folder and stores it, so the shared path is already set after
// validation. The test for 0 comes first to give a clearer message than InternalExecute's default
// case would.
InstallerStatus OpenSourceOrTargetPath::Validate() {
  if (location == 0) {
    return InstallerStatus::Error(FormatLocalizedText("Location not specified. {ContactTechSupport} (OpenSourceOrTargetPath::Validate)"));
  }
  return InternalExecute();
}

InstallerStatus OpenSourceOrTargetPath::InternalExecute() {
  const InstallerState& state = GetInstallerState();
  STL::String folder;
  switch (location) {
    case 1:
      // "root" leaves the folder empty, which stores an empty current path.
      break;
    // The user, start menu and application data words share the install folder here; they have no
    // folders of their own.
    case 2:
    case 5:
    case 6:
    case 8:
    case 9:
      folder = state.InstallPath;
      break;
    case 3:
      folder = state.BaseUninstallPath;
      break;
    case 4:
      folder = InstallerGetDesktopFolder();
      break;
    case 7:
      folder = InstallerGetDocumentsFolder();
      // Without a documents folder the install folder takes its place, so the path is not left
      // empty by a failed lookup.
      if (folder.empty()) folder = state.InstallPath;
      break;
    default:
      return InstallerStatus::Error("Unknown target location. (OpenSourceOrTargetPath::InternalExecute)");
  }
  SetPath(folder.c_str());
  return InstallerStatus();
}

OpenSourcePath* OpenSourcePath::Create(const char* const* attributes, InstallerStatus& status) {
  auto* operation = new OpenSourcePath();
  status = ParseAttributes(*operation, attributes);
  return operation;
}

void OpenSourcePath::SetPath(const char* folder) { GetInstallerState().CurrentSourcePath = folder != nullptr ? folder : ""; }

OpenTargetPath* OpenTargetPath::Create(const char* const* attributes, InstallerStatus& status) {
  auto* operation = new OpenTargetPath();
  status = ParseAttributes(*operation, attributes);
  return operation;
}

void OpenTargetPath::SetPath(const char* folder) { GetInstallerState().CurrentTargetPath = folder != nullptr ? folder : ""; }

CloseSourcePath* CloseSourcePath::Create(const char* const* attributes, InstallerStatus& status) {
  status = NoAttributes(attributes);
  return new CloseSourcePath();
}

InstallerStatus CloseSourcePath::ClearPath() {
  GetInstallerState().CurrentSourcePath.clear();
  return InstallerStatus();
}

CloseTargetPath* CloseTargetPath::Create(const char* const* attributes, InstallerStatus& status) {
  status = NoAttributes(attributes);
  return new CloseTargetPath();
}

InstallerStatus CloseTargetPath::ClearPath() {
  GetInstallerState().CurrentTargetPath.clear();
  return InstallerStatus();
}
