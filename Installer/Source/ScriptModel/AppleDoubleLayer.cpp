/*
 * Carries an AppleDouble sidecar along as requests travel down the file stack. Push fills one
 * static handler table: move and delete are handled here, the requests that may concern a resource
 * fork go to AppleDoubleFork. Both handlers here send the main request down first and touch the
 * sidecar only once it has succeeded, through follow-up requests of their own that start below
 * this layer.
 */
#include "AppleDoubleLayer.h"

#include "AppleDoubleFork.h"
#include "AppleDoubleSidecar.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Mutex.h"

namespace {

using Quorvane::File::FileStackLayer;
using Quorvane::File::FileStackRequest;

// Only a plain file counts, so a folder that happens to bear a sidecar's name is neither moved nor
// deleted.
bool SidecarExists(FileStackLayer* self, const char* sidecar) {
  FileStackRequest exists;
  exists.code = Quorvane::File::kOpExists;
  exists.path = sidecar;
  exists.info = &exists.infoBuffer;
  return Quorvane::File::PassDown(self, &exists) && exists.info->kind == Quorvane::File::kKindFile;
}

// root: the bound of the request that brought the sidecar along, so it is kept to it too.
void DeleteBelow(FileStackLayer* self, const char* path, const char* root) {
  FileStackRequest remove;
  remove.code = Quorvane::File::kOpDelete;
  remove.path = path;
  remove.root = root;
  Quorvane::File::PassDown(self, &remove);
}

bool MoveWithSidecar(FileStackLayer* self, FileStackRequest* request) {
  // Moving "a/x" to "b/y" pairs "a/._x" with "b/._y".
  const Quorvane::STL::String from = AppleDoubleSidecar::PathFor(request->path);
  const Quorvane::STL::String to = AppleDoubleSidecar::PathFor(request->secondPath);
  if (!Quorvane::File::PassDown(self, request)) return false;
  // One end has no sidecar name, for example because it is a sidecar itself, so there is nothing
  // further to carry.
  if (from.empty() || to.empty()) return true;
  // A sidecar at the destination belonged to a file that is no longer there.
  if (SidecarExists(self, to.c_str())) DeleteBelow(self, to.c_str(), request->root);
  // This comes after the clearing above, which is needed even when the source has no sidecar: the
  // moved file would otherwise take on the old file's metadata.
  if (SidecarExists(self, from.c_str())) {
    FileStackRequest move;
    move.code = Quorvane::File::kOpMove;
    move.path = from.c_str();
    move.secondPath = to.c_str();
    move.root = request->root;
    // The result is not passed on: the file itself has moved, and that decides what the caller is
    // told.
    Quorvane::File::PassDown(self, &move);
  }
  return true;
}

bool DeleteWithSidecar(FileStackLayer* self, FileStackRequest* request) {
  const Quorvane::STL::String sidecar = AppleDoubleSidecar::PathFor(request->path);
  if (!Quorvane::File::PassDown(self, request)) return false;
  // The sidecar goes last, so a refused delete leaves the file with its metadata.
  if (!sidecar.empty() && SidecarExists(self, sidecar.c_str())) DeleteBelow(self, sidecar.c_str(), request->root);
  return true;
}

// Only the address matters, as a unique mark for this layer.
int gIdentity;
Quorvane::Thread::OnceFlag gPushed;

void Push(void*) {
  // Static, because PushLayer receives a pointer to it and Push returns at once. Handlers not set
  // below stay null.
  static FileStackLayer table = {};
  table.identity = &gIdentity;
  table.handlers[Quorvane::File::HandlerIndex(Quorvane::File::kOpMove)] = MoveWithSidecar;
  table.handlers[Quorvane::File::HandlerIndex(Quorvane::File::kOpDelete)] = DeleteWithSidecar;
  using Quorvane::File::HandlerIndex;
  table.handlers[HandlerIndex(Quorvane::File::kOpExists)] = AppleDoubleFork::Exists;
  table.handlers[HandlerIndex(Quorvane::File::kOpGetFileInfo)] = AppleDoubleFork::GetFileInfo;
  table.handlers[HandlerIndex(Quorvane::File::kOpOpen)] = AppleDoubleFork::Open;
  table.handlers[HandlerIndex(Quorvane::File::kOpClose)] = AppleDoubleFork::Close;
  table.handlers[HandlerIndex(Quorvane::File::kOpReadAt)] = AppleDoubleFork::ReadAt;
  table.handlers[HandlerIndex(Quorvane::File::kOpWriteAt)] = AppleDoubleFork::WriteAt;
  table.handlers[HandlerIndex(Quorvane::File::kOpWrite)] = AppleDoubleFork::Write;
  table.handlers[HandlerIndex(Quorvane::File::kOpSetPosition)] = AppleDoubleFork::SetPosition;
  table.handlers[HandlerIndex(Quorvane::File::kOpGetPosition)] = AppleDoubleFork::GetPosition;
  table.handlers[HandlerIndex(Quorvane::File::kOpSetEndOfFile)] = AppleDoubleFork::SetEndOfFile;
  Quorvane::File::PushLayer(&table);
}

}  // namespace

void AppleDoubleLayer::Install() { Quorvane::Thread::CallOnce(&gPushed, Push, nullptr); }
