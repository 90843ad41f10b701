#include "Quorvane/Sys/FileLayer.h"

namespace Quorvane::File {

namespace {

// The bottom of the stack: nothing reached it that a layer above could serve.
bool DefaultFail(FileStackLayer*, FileStackRequest*) { return false; }
bool DefaultShutdown(FileStackLayer*, FileStackRequest*) { return true; }

}  // namespace

const FileStackLayer FileStack_Default = {
    &FileStack_Default,
    nullptr,
    {
        DefaultFail, DefaultFail, DefaultFail, DefaultFail, DefaultFail, DefaultFail,
        DefaultFail, DefaultFail, DefaultFail, DefaultFail, DefaultFail, DefaultFail,
        DefaultFail, DefaultFail, DefaultFail, DefaultFail, DefaultFail, DefaultFail,
        DefaultFail, DefaultFail, DefaultFail, DefaultFail, DefaultFail, DefaultFail,
        DefaultFail, DefaultFail, DefaultFail, DefaultFail, DefaultShutdown,
    },
};

}  // namespace Quorvane::File
