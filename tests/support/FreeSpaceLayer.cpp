/*
 * Answers free-space requests for one chosen folder with a chosen number and passes other requests
 * down. Report sets folder and number under gMutex, after pushing the layer on its first call.
 * GetFreeSpace reads both under the same lock, so a request never pairs an old folder with a new
 * number.
 */
#include "support/FreeSpaceLayer.h"

#include <mutex>

#include "Quorvane/Sys/FileLayer.h"

namespace QuorvaneTest {

namespace {

using Quorvane::File::FileStackLayer;
using Quorvane::File::FileStackRequest;

// Guards the two values; requests may come from any thread.
std::mutex gMutex;
std::string* gFolder = new std::string();  // never freed: requests at exit still read it
int64_t gBytes = 0;

bool PassThrough(FileStackLayer* self, FileStackRequest* request) { return Quorvane::File::PassDown(self, request); }

// The answer goes back in the request's offset field. The lock ends with the inner block, so lower
// layers run without it.
bool GetFreeSpace(FileStackLayer* self, FileStackRequest* request) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::string path = request->path != nullptr ? request->path : "";
    if (!gFolder->empty() && path.compare(0, gFolder->size(), *gFolder) == 0) {
      request->offset = gBytes;
      return true;
    }
  }
  return PassThrough(self, request);
}

FileStackLayer MakeTable() {
  using namespace Quorvane::File;
  FileStackLayer table = {};
  table.identity = &gBytes;
  for (auto& handler : table.handlers) handler = PassThrough;
  table.handlers[HandlerIndex(kOpGetFreeSpace)] = GetFreeSpace;
  return table;
}

}  // namespace

void FreeSpaceLayer::Report(const std::string& folder, int64_t bytes) {
  static std::once_flag pushed;
  std::call_once(pushed, [] {
    static const FileStackLayer table = MakeTable();
    Quorvane::File::PushLayer(&table);
  });
  std::lock_guard<std::mutex> lock(gMutex);
  *gFolder = folder;
  gBytes = bytes;
}

}  // namespace QuorvaneTest
