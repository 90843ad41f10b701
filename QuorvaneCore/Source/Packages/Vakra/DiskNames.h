// Names that become paths on disk under a base folder (the files of folder archives, disk
// look-ups and plain files made or deleted through the archive API) must stay inside it.
#pragma once

namespace Quorvane::Vakra {

// True for a relative name without a root, a leading separator or a ".." component.
bool IsContainedName(const char* name);

}  // namespace Quorvane::Vakra
