// Whether an open archive's tables could be read. An archive whose tables fail to load still
// opens, looking empty and refusing changes; a caller that goes on to fill or enumerate it asks
// first.
#pragma once

namespace Quorvane::Vakra {
struct Archive;
}

// Loads the tables when they are not yet; false for an invalid handle or tables that could not be
// read.
bool ZFileQueryTablesReadable(Quorvane::Vakra::Archive* archive);
