// Child of the commit kill test: lays nothing out itself; registers the shared plan over the
// game folder, creates and writes the placeholders, commits with the commit held open, writes its
// postflight product over an installed file and finishes the commit. With "move N", "delete N" or
// "write N" it kills itself with SIGKILL when the N-th such file request arrives (before it runs;
// writes are counted from the placeholders' creation on); with "recover" it only recovers from
// the journal a killed run left.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConflictManager/InstallerPaths.h"
#include "Installer/Source/ConflictManager/ConflictPlan.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "ScriptModel/InstallerJobController.h"

namespace {

int gKillAt = 0;
int gSeen = 0;
int gWatched = Quorvane::File::kOpMove;

bool Watch(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request) {
  if (++gSeen == gKillAt) raise(SIGKILL);
  return Quorvane::File::PassDown(self, request);
}

bool Pass(Quorvane::File::FileStackLayer* self, Quorvane::File::FileStackRequest* request) {
  return Quorvane::File::PassDown(self, request);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string root = argv[1];
  const std::string journal = argv[2];
  const std::string mode = argv[3];
  InstallerStatusList list;
  GetInstallerState().InstallPath = ConflictPlanTest::Key(root, "").c_str();
  if (mode == "recover") return ConflictManager::RecoverInterruptedCommit(journal.c_str(), GetLocationRoots(), list) ? 0 : 3;
  if (argc < 5) return 2;
  gWatched = mode == "delete" ? Quorvane::File::kOpDelete : mode == "write" ? Quorvane::File::kOpWrite : Quorvane::File::kOpMove;
  ConflictManager& manager = GetConflictManager();
  manager.SetJournalPath(journal.c_str());
  ConflictManager::SetRetryLimitsForTesting(1, 1, 1);
  manager.HoldCommitOpen(true);
  const auto plan = ConflictPlanTest::MakePlan();
  if (ConflictPlanTest::Register(manager, root, plan).IsError()) return 4;
  static Quorvane::File::FileStackLayer layer = {};
  layer.identity = &layer;
  for (auto& handler : layer.handlers) handler = Pass;
  layer.handlers[Quorvane::File::HandlerIndex(gWatched)] = Watch;
  gKillAt = std::atoi(argv[4]);
  if (gWatched == Quorvane::File::kOpWrite) Quorvane::File::PushLayer(&layer);
  manager.CreateAllPasses(list);
  for (int pass = 1; pass <= 2; ++pass) {
    if (!ConflictPlanTest::Execute(manager, root, plan, pass)) return 5;
  }
  if (gWatched != Quorvane::File::kOpWrite) Quorvane::File::PushLayer(&layer);
  if (!manager.ResolveConflicts(list)) return 6;
  // The postflight: a product written over a file the commit put in place.
  const std::string product = ConflictPlanTest::kPostflightProduct;
  Quorvane::File::StreamRecord* file = nullptr;
  const std::string installed = ConflictPlanTest::Key(root, ConflictPlanTest::kPostflightPath);
  if (!Quorvane::File::Open(installed.c_str(), Quorvane::File::OpenWrite | Quorvane::File::OpenTruncate | Quorvane::File::OpenMustExist, &file)) return 7;
  const bool written = Quorvane::File::WriteExact(file, product.data(), static_cast<uint32_t>(product.size()));
  Quorvane::File::Close(file);
  if (!written) return 8;
  manager.FinishCommit(list);
  return 0;
}
