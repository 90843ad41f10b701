// The installer's three worker pools on its job controller: one thread reading the source media,
// a pool sized to the machine for decoding, patching, converting and encoding, and one thread
// writing into the repack target.
#pragma once

#include <cstdint>

#include "ScriptModel/InstallerJobController.h"

// max(1, processors - 2).
int32_t ProcessingPoolThreadCount(int32_t processors);

// Makes the pools and routes once per process; a later call clears the cancel flags an earlier
// run may have left set.
void SetUpJobPools(InstallerJobController& controller = GetInstallerState());
