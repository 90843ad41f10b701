// The table that install-script attribute values expand through; undefined names stay in braces.
#pragma once

#include "ScriptModel/SymbolTable.h"

class Symbols : public SymbolTable {};
