// Texts of the installer's pages (PageLocalization.xml).
#pragma once

#include "ScriptModel/LocalizationTable.h"

class PageLocalization : public LocalizationTable {};
