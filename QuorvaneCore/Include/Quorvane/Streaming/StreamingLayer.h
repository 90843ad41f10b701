// The streaming file-system layer: files the manifests list open as shared handles whose reads
// fetch missing blocks on demand; file information, existence checks and listings show them
// with their manifest sizes.
#pragma once

#include <atomic>
#include <cstdint>

#include "Quorvane/Sys/FileLayer.h"

namespace Quorvane::Streaming {

class StorageEntry;

extern const File::FileStackLayer FileStack_Streaming;

// Set by the installer before a streamed archive is written as a repack target.
extern std::atomic<bool> StreamingWritesAllowed;

// The storage entry behind a streamed handle; null for any other handle.
StorageEntry* StreamedEntry(File::StreamRecord* file);

// Detaches every open streamed handle from its storage entry (streaming stops: their reads
// fail, their closes still free them) and, with freeRegistry, frees the registry once empty.
void DetachOpenFiles(bool freeRegistry);

}  // namespace Quorvane::Streaming
