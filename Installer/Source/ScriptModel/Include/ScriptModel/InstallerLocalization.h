// The installer's localized texts (Localization.xml); every localized message expands through it.
#pragma once

#include "ScriptModel/LocalizationTable.h"

class InstallerLocalization : public LocalizationTable {};
