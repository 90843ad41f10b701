// The six passes over an install script's operation list. Each walks the list in order, calls one
// operation of every script operation and sends every status through HandleOperationStatus, which
// turns a pending cancel into a cancel, downgrades errors inside a nonfatal block, collects
// warnings and errors into the caller's issue list, logs every status and decides whether the
// pass goes on. Each returns true when it walked every operation and its final job wait was
// accepted. The first three run on the controller thread, the others on the install thread.
#pragma once

#include "Operations/FileOperationList.h"
#include "ScriptModel/InstallerStatus.h"

bool RunValidatePass(FileOperationList& list, InstallerStatusList& issues);
// Also sums the disk bytes and scales the weights to add up to 1; a failed walk changes neither.
bool RunCalculatePass(FileOperationList& list, InstallerStatusList& issues);
bool RunConflictPass(FileOperationList& list, InstallerStatusList& issues);
bool RunPreflightPass(FileOperationList& list, InstallerStatusList& issues);
// Waits for background jobs around each operation as its GetJobSyncFlags asks, and stops where the
// "cancelAt" option says.
bool RunExecutePass(FileOperationList& list, InstallerStatusList& issues);
bool RunPostflightPass(FileOperationList& list, InstallerStatusList& issues);

// The gate of every pass: may rewrite the status; true when the pass may go on. The flag is the
// pass's own record that it has already turned a cancel request into a cancel.
bool HandleOperationStatus(InstallerStatus& status, InstallerStatusList& issues, bool& cancelSeen);
