// A small file fetched over the URL helper into a local copy: the body is held in memory up to a
// cap and, once complete, replaces the local copy in one step. A 404 removes the local copy and
// nothing else; a failure, a body over the cap or a cancelled transfer keep it as it was.
#pragma once

#include <cstdint>
#include <string>

enum class URLFileOutcome {
  kStored,   // the reply is the local copy now
  kRemoved,  // the server has no such file: the local copy is gone
  kKept,     // the local copy is as it was
};

// Caps of the downloader's two fetches.
inline constexpr uint32_t kServerConfigurationCap = 64 * 1024;
inline constexpr uint32_t kBackgroundMetainfoCap = 16 * 1024 * 1024;

// Runs on the main run loop when the fetch is over.
using URLFileDone = void (*)(URLFileOutcome outcome, void* context);

// Starts the GET of url into localPath (whose folder must exist); done may be null. False when
// the URL cannot be requested: nothing changes and done is not called. Any thread.
bool StartURLFileFetch(const char* url, const char* localPath, uint32_t cap, URLFileDone done, void* context);
