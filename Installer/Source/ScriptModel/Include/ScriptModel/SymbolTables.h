// The process-wide symbol tables. Each is built on first use (before the application's own code
// runs, at the latest by the start-up) and lives until exit. None is locked: start-up fills them
// on the controller thread before the install runs; afterwards they are only read, except Symbols,
// which the script reader resets and sets while it reads a script on that thread.
#pragma once

#include "ScriptModel/InstallerLocalization.h"
#include "ScriptModel/InstallerProductData.h"
#include "ScriptModel/InstallerProductDefs.h"
#include "ScriptModel/PageLocalization.h"
#include "ScriptModel/PageVisuals.h"
#include "ScriptModel/Symbols.h"

Symbols& GetSymbols();
InstallerLocalization& GetInstallerLocalization();
PageLocalization& GetPageLocalization();
PageVisuals& GetPageVisuals();
InstallerProductData& GetInstallerProductData();
InstallerProductDefs& GetInstallerProductDefs();
