#include "Quorvane/Sys/FileLayer.h"

namespace Quorvane::File {

namespace {

// The bottom of the stack: nothing reached it that a layer above could serve.
bool DefaultFail(FileStackLayer*, FileStackRequest*) { return false; }
bool DefaultShutdown(FileStackLayer*, FileStackRequest*) { return true; }

constexpr FileStackLayer MakeDefaultLayer() {
  FileStackLayer layer = UniformLayer(&FileStack_Default, DefaultFail);
  layer.handlers[HandlerIndex(kOpShutdown)] = DefaultShutdown;
  return layer;
}

}  // namespace

constinit const FileStackLayer FileStack_Default = MakeDefaultLayer();

}  // namespace Quorvane::File
