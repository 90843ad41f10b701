// The folders the installer's start-up settles for the whole process: the bundle in use, the
// folder that holds it, the installation data's base folder, and the private folder for data
// extracted during a run.
#pragma once

#include <string>

#include "Application/InstallerOptions.h"
#include "Quorvane/Sys/Containers.h"

class InstallerFolders {
 public:
  // The bundle is the "path" option when it names an existing item, else the running bundle; the
  // base folder is the "tomes" option when given, else the bundle's folder.
  static void ComputeStartupFolders(const InstallerOptions& options);

  // "/" form with a trailing "/".
  static Quorvane::STL::String ApplicationFolder();
  static Quorvane::STL::String BundlePath();
  // "\" form with a trailing "\".
  static Quorvane::STL::String BasePath();
  // Made once per process, private to the user (mkdtemp), "\" form with a trailing "\"; empty
  // when it cannot be made.
  // It holds the "Owner" record of the process that made it (pid and start time), written under a
  // hidden name that tells the owner before the folder gets its name.
  static Quorvane::STL::String TemporaryDataFolder();
  // At the end of the run, before its contents go: the folder takes back a hidden name that tells
  // its owner, so a kill while it is being removed leaves nothing a later run cannot place. Its
  // path ("/" form, no trailing "/"); the folder is no longer found by TemporaryDataFolder's path.
  static std::string RetireTemporaryDataFolder();
  // Deletes the temporary data folders of this user's runs that no longer run (killed ones), and
  // their hidden forerunners: a folder whose owner's pid is gone or now belongs to a process
  // started at another time. A folder without its record is left alone.
  static void RemoveTemporaryDataOfEndedRuns();
};
