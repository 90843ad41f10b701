// Streaming's start and stop, and what the rest of the system asks of it: whether a path is
// streamed, the streamed names of a folder, manifest parameters, and fetching an archive entry's
// stored bytes ahead of use.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace System_Vakra {
class FileHandle;
}

namespace Quorvane::Streaming {

// Loads the manifests (a path, an "http://" URL or null), starts storage and the download threads
// and pushes the streaming layer. With a data path the files live below it. True at once when
// already started; failures push an entry of facility 20.
bool InitializeStreaming(const char* manifest, const char* dataPath);
// Stops the threads (joining them), fails what is queued, stops storage and frees the manifests.
void ShutdownStreaming();
bool IsInitialized();
// The absolute folder (ending in "/") that the manifests' relative names were resolved against
// while streaming runs; empty otherwise. Callers resolve a relative listed name against it, never
// against the working folder, which differs from the one streaming started with.
STL::String GetBaseFolder();

bool IsStreamedPath(const char* path);
STL::String GetStreamingParameter(const char* name);
// The names of the streamed files (positive size) directly in the folder, in manifest order.
STL::Vector<STL::String> ListStreamedFiles(const char* folder);

// Fetches the stored bytes (with their chunk digests) of an open archive file into storage, at
// the queue given (StreamingTransfers.h says what each queue means); waits for them when asked.
// True for files that are not streamed. A wait on a background queue (4 to 6) while background
// download is off is refused at once: false, with an error entry.
bool FetchArchiveFile(System_Vakra::FileHandle* file, int32_t queue, bool wait);

}  // namespace Quorvane::Streaming
