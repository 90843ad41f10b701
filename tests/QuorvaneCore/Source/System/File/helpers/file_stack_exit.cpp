// Started by the File tests: pushes a layer that reports its Shutdown request on standard
// output, makes one request and returns from main. The module registry tears the stack down at
// exit, after the core's other users of files.
#include <unistd.h>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Inode.h"

namespace {

bool PassThrough(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request) {
  return Quorvane::File::PassDown(self, request);
}

bool ReportShutdown(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request) {
  const char text[] = "stack shut down\n";
  if (write(STDOUT_FILENO, text, sizeof text - 1) < 0) return false;
  return Quorvane::File::PassDown(self, request);
}

}  // namespace

int main() {
  static Quorvane::File::FileStackLayer table = {};
  table.identity = &table;
  for (auto& handler : table.handlers) handler = PassThrough;
  table.handlers[Quorvane::File::HandlerIndex(Quorvane::File::kOpShutdown)] = ReportShutdown;
  Quorvane::File::PushLayer(&table);
  Quorvane::Inode::GetCanonicalPath("Some/Path");  // a cache to free at exit
  return Quorvane::File::Exists("/") == Quorvane::File::kKindDirectory ? 0 : 1;
}
