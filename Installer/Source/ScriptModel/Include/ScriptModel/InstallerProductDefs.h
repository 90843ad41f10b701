// Product definitions ("ProductCode", "LocCode"); nothing fills it, so its names stay in braces.
#pragma once

#include "ScriptModel/SymbolTable.h"

class InstallerProductDefs : public SymbolTable {};
