/*
 * Pushes a file layer whose handlers are all one function, which counts and logs a request and
 * then passes it down. Counts and log sit in one state behind a mutex. Reset installs the layer if
 * needed and empties both, so a test calls it first, runs its operation and then reads the
 * results.
 */
#include "support/CountingLayer.h"

#include <mutex>

#include "Quorvane/Sys/FileLayer.h"

namespace QuorvaneTest {

namespace {

using Quorvane::File::FileStackLayer;
using Quorvane::File::FileStackRequest;
using Quorvane::File::kLayerHandlerCount;

// Bounds the log's memory; the counts go on rising after the log is full.
constexpr size_t kLogLimit = 100000;

struct State {
  std::mutex mutex;  // guards counts and log; requests may come from any thread
  int counts[kLayerHandlerCount] = {};
  std::vector<CountingLayer::Request> log;
};

// Never destroyed: requests (the stack's Shutdown among them) still pass through at exit.
State& GetState() {
  static State* state = new State;
  return *state;
}

bool Record(FileStackLayer* self, FileStackRequest* request) {
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.counts[Quorvane::File::HandlerIndex(request->code)];
    if (state.log.size() < kLogLimit) {
      state.log.push_back({request->code, request->path ? request->path : "", request->count, request->offset});
    }
  }
  return Quorvane::File::PassDown(self, request);
}

FileStackLayer MakeTable() {
  FileStackLayer table = {};
  table.identity = &GetState();
  for (auto& handler : table.handlers) handler = Record;
  return table;
}

}  // namespace

void CountingLayer::Install() {
  static std::once_flag pushed;
  std::call_once(pushed, [] {
    // Static, so the pointer given to PushLayer stays valid after this call.
    static const FileStackLayer table = MakeTable();
    Quorvane::File::PushLayer(&table);
  });
}

void CountingLayer::Reset() {
  Install();
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (int& count : state.counts) count = 0;
  state.log.clear();
}

int CountingLayer::Count(uint32_t code) {
  const int index = Quorvane::File::HandlerIndex(code);
  if (index < 0) return 0;
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.counts[index];
}

std::vector<CountingLayer::Request> CountingLayer::Log() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.log;
}

std::vector<uint32_t> CountingLayer::Codes() {
  std::vector<uint32_t> codes;
  for (const Request& request : Log()) codes.push_back(request.code);
  return codes;
}

}  // namespace QuorvaneTest
