// Metrics of the installer's pages (PageVisuals.xml).
#pragma once

#include "ScriptModel/LocalizationTable.h"

class PageVisuals : public LocalizationTable {};
