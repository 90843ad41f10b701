// The archive API as other subsystems use it: archive handles (opaque archive objects), opening,
// reading, creating and changing archives and their files, file handles and streams, the last
// error and the settings. This header and the ones it includes are the library's public surface;
// everything else lies beside the library's sources.
#pragma once

#include "Quorvane/Vakra/ArchiveCreateParams.h"
#include "Quorvane/Vakra/ArchiveHandle.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "Quorvane/Vakra/CompressionPair.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/FileEntry.h"
#include "Quorvane/Vakra/FileHandle.h"
#include "Quorvane/Vakra/PatchFile.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileAttributes.h"
#include "Quorvane/Vakra/ZFileAuthenticate.h"
#include "Quorvane/Vakra/ZFileCopy.h"
#include "Quorvane/Vakra/ZFileCreate.h"
#include "Quorvane/Vakra/ZFileEnumerate.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileLookup.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "Quorvane/Vakra/ZFileStreaming.h"
