// The resource fork of a file, "<path>/..namedfork/rsrc", as an open file of the AppleDouble
// layer: the fork is the last entry of the sidecar, so fork offsets are sidecar offsets moved by
// the fork's start, the fork's end is the sidecar's end, and Close writes the fork's length back
// into its entry descriptor. Private to the layer.
#pragma once

#include "Quorvane/Sys/FileLayer.h"

namespace AppleDoubleFork {

bool IsForkPath(const char* path);

// Each handles fork records and passes every other request down unchanged.
// A fork path exists as a file whenever its file does; its size is the fork's length.
bool Exists(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request);
bool GetFileInfo(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request);
bool Open(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request);
bool Close(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request);
bool ReadAt(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request);
bool WriteAt(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request);
bool Write(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request);
bool SetPosition(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request);
bool GetPosition(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request);
bool SetEndOfFile(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request);

}  // namespace AppleDoubleFork
