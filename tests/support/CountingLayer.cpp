#include "support/CountingLayer.h"

#include <mutex>

#include "Quorvane/Sys/FileLayer.h"

namespace QuorvaneTest {

namespace {

using Quorvane::File::FileStackLayer;
using Quorvane::File::FileStackRequest;
using Quorvane::File::kLayerHandlerCount;

constexpr size_t kLogLimit = 100000;

// Guards gCounts and gLog; requests may come from any thread.
std::mutex gMutex;
int gCounts[kLayerHandlerCount] = {};
std::vector<CountingLayer::Request> gLog;

bool Record(FileStackLayer* self, FileStackRequest* request) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    ++gCounts[Quorvane::File::HandlerIndex(request->code)];
    if (gLog.size() < kLogLimit) {
      gLog.push_back({request->code, request->path ? request->path : "", request->count, request->offset});
    }
  }
  return Quorvane::File::PassDown(self, request);
}

FileStackLayer MakeTable() {
  FileStackLayer table = {};
  table.identity = &gCounts;
  for (auto& handler : table.handlers) handler = Record;
  return table;
}

}  // namespace

void CountingLayer::Install() {
  static std::once_flag pushed;
  std::call_once(pushed, [] {
    static const FileStackLayer table = MakeTable();
    Quorvane::File::PushLayer(&table);
  });
}

void CountingLayer::Reset() {
  Install();
  std::lock_guard<std::mutex> lock(gMutex);
  for (int& count : gCounts) count = 0;
  gLog.clear();
}

int CountingLayer::Count(uint32_t code) {
  const int index = Quorvane::File::HandlerIndex(code);
  if (index < 0) return 0;
  std::lock_guard<std::mutex> lock(gMutex);
  return gCounts[index];
}

std::vector<CountingLayer::Request> CountingLayer::Log() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gLog;
}

std::vector<uint32_t> CountingLayer::Codes() {
  std::vector<uint32_t> codes;
  for (const Request& request : Log()) codes.push_back(request.code);
  return codes;
}

}  // namespace QuorvaneTest
