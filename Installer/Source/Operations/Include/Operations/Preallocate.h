// "preallocate": makes sure an archive file the install is about to write exists in the game
// folder, creating an empty archive there when it is missing. When that fails it tells a full
// volume (the given size plus 250 bytes per file the archive is to hold) from any other failure.
#pragma once

#include <cstdint>

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class Preallocate : public FileOperation {
 public:
  static constexpr int64_t kBytesPerFile = 250;

  static InstallerStatus Create(Preallocate** out, AttributeList attributes);
  InstallerStatus Validate() override { return InstallerStatus(); }
  InstallerStatus Preflight() override { return InstallerStatus(); }
  InstallerStatus Execute() override;

  // Decimal digits as the script gives them; any other character takes part in the arithmetic
  // with its code's distance from '0', as the sizes have always been read. Empty gives 0.
  static int64_t DecimalValue(const Quorvane::STL::String& text);

 private:
  InstallerStatus SetPath(const char* value);
  InstallerStatus SetSize(const char* value);
  InstallerStatus SetFileCount(const char* value);

  Quorvane::STL::String path_;
  Quorvane::STL::String size_;
  Quorvane::STL::String fileCount_;
};
