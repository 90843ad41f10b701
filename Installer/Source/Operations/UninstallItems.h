// The file and folder lines of the uninstall data, shared by the writer and the rewriter.
#pragma once

#include "ConflictManager/ConflictManager.h"
#include "ScriptModel/InstallerStatus.h"

class LineWriter;

// One "uninstall_file" line per file, then one "uninstall_folder" line per folder, in key order;
// paths of type skip are left out. The worst status of the writes.
InstallerStatus WriteUninstallItems(LineWriter& writer, const ConflictManager::InfoMap& files,
                                    const ConflictManager::InfoMap& folders);

// The first path, product name or entry that the uninstall data could not carry (a control
// character other than tab, CR and LF); empty when everything fits.
Quorvane::STL::String FindUnwritableUninstallText(const ConflictManager::InfoMap& files,
                                                  const ConflictManager::InfoMap& folders);
