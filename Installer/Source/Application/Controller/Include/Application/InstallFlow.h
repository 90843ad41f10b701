// What happens after a successful start-up: whether a run starts and of which kind, and the flow
// of a run on the controller thread (the install script loaded, the validating, calculating and
// conflict-checking passes, the warnings, the release notes and the install log) up to the start
// of the install thread. Every end of a run goes through EndOfInstallRun once.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

class InstallerEngine;

// False when no run was started (nothing asked for one).
bool DispatchStart();
void RunInstallerFlow(InstallerEngine& engine, const char* conditions);
// False when the flow may not go on (the run has then ended).
bool LoadFileList(InstallerEngine& engine);
// What the install-path sheet shows before the run reads its script: the product's required space,
// else the script's total for an install into the folder; 0 when it cannot be told.
uint64_t ReadInstallationSize(InstallerEngine& engine, const Quorvane::STL::String& folder);
// Checks the free space and the folder (with the sub-folder below it, when given) and makes it the
// install folder; false after showing the errors and ending the run.
bool CheckInstallLocation(const char* folder, const char* subFolder);
void ShowInstallErrors(const InstallerStatusList& list);
void UndoAllChanges();
// The controller thread when the flow stops early, the main thread after the install thread.
void EndOfInstallRun();
// Asks for the game folder until one holds the game or the user declines (then empty).
Quorvane::STL::String PromptForGamePath();
// The path becomes its "/" form with a trailing "/"; true when it is a folder holding the game.
bool IsGameFolder(Quorvane::STL::String& path);
// The script's name inside the installation data.
Quorvane::STL::String GetInstallerFileListPath();
// The journal a killed run left beside the install folder is finished or undone (and the run says
// which); false, with the problems, when it could not be put right: a new commit would write
// over it.
bool RecoverInterruptedRun(InstallerStatusList& problems);
// Where the commit of an install into the folder keeps its journal: beside the folder.
Quorvane::STL::String CommitJournalPathFor(const Quorvane::STL::String& installPath);
