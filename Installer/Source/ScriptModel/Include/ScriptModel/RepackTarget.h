// The destination of repacked files, as the installer state holds it: the repack pipeline defines
// the kinds of target; the state only releases the current one.
#pragma once

#include "ScriptModel/InstallerStatus.h"

class RepackTarget {
 public:
  virtual ~RepackTarget() = default;
  // Closes the target's output (for an archive: flush and verification). The target deletes
  // itself, whatever the result.
  virtual InstallerStatus ReleaseTarget() = 0;
};
