// The installer's localized texts (Localization.xml); every localized message expands through it.
// A key the file lacks takes the installer's own English text; only a key without one shows as
// itself between angle brackets.
#pragma once

#include "ScriptModel/LocalizationTable.h"

class InstallerLocalization : public LocalizationTable {
 public:
  Quorvane::STL::String UndefinedValue(const Quorvane::STL::String& name) const override;
};
