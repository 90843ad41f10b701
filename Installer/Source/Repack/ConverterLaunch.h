// What the converters share: finding the archive that holds an input, launching a work order
// with the backlog wait after it, and writing a whole buffer as one output of a target.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Buffer.h"
#include "Repack/RepackRecords.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerStatus.h"

// Walks the list from its newest entry; reuse and patch archives only for an input with an MD5.
// Never fails: when no archive holds the input, the file keeps no archive.
InstallerStatus FindInputArchive(const char* path, const uint8_t md5[16],
                                 const InstallerJobController::ArchiveList& archives, VKRFile& file);
// Builds and submits the work order, then, while the backlog is high, waits for it to drain.
InstallerStatus LaunchWorkOrder(WorkOrderBuilder builder, const RepackInputs& inputs, const RepackOutput& output,
                                const RepackSizing& sizing);
// An output whose open or write gives a warning or worse is aborted, not closed.
InstallerStatus WriteBufferToTarget(RepackTarget* target, const Quorvane::Util::Buffer<0, unsigned char>& buffer,
                                    const char* outputName, const char* secondName, const char* options);
