// The fetch of the server configuration file over the core's URL download, asynchronous on the
// main run loop. The reply replaces the local copy in one step (a reader sees the old file or
// the new one); a 404 removes the local copy and nothing else; every other ending (a failure, a
// truncated reply, one larger than 64 KiB, a stall) keeps the local copy as it was.
#pragma once

#include <cstdint>

#include "Downloader/IniSettings.h"

namespace Downloader {

inline constexpr uint32_t kServerConfigMaxBytes = 64 * 1024;
inline constexpr uint32_t kServerConfigTimeoutMs = 60000;

enum class ServerConfigOutcome {
  kStored,   // the reply is the local copy now
  kRemoved,  // the server has no configuration: the local copy is gone
  kKept,     // the local copy is as it was
};

// Runs on the main thread when the transfer is over.
using ServerConfigDone = void (*)(ServerConfigOutcome outcome, void* context);

// Starts the fetch of url into localPath (whose folder must exist); done may be null. False when
// the URL cannot be requested: nothing changes and done is not called. timeoutMs ends a transfer
// that stays silent that long.
bool StartServerConfigFetch(const char* url, const char* localPath, ServerConfigDone done, void* context,
                            uint32_t timeoutMs = kServerConfigTimeoutMs);

// The local copy into the map when it is a plain file; otherwise the map is left empty, so every
// lookup falls back to the built-in profiles. True when a file was read.
bool LoadServerConfig(const char* localPath, IniSettingsMap& map);

}  // namespace Downloader
