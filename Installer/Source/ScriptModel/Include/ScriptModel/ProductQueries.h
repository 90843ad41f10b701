// Product questions answered from the product tables.
#pragma once

#include "Quorvane/Sys/Containers.h"

// "{OverrideTitle}" when the product data defines it (even as empty), else "{DisplayProductName}".
Quorvane::STL::String GetDisplayTitle();
// "{ProductTypeCode}" of the product definitions, or "{ProductCode}" when that is undefined or empty.
Quorvane::STL::String GetProductTypeCode();
const char* GetGameApplicationName();
// Stores the path as alias data under "InstallPath" of the game's Local Machine key and flushes.
bool SaveGameInstallPath(const Quorvane::STL::String& path);
// The dataset selection query: no dataset is chosen on this platform.
bool IsDatasetSelected(const Quorvane::STL::Vector<Quorvane::STL::String>& openDatasets);
