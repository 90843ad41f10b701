// Child of the commit kill test: lays nothing out itself; registers the shared plan over the
// game folder, creates and writes the placeholders, then commits. With "move N" or "delete N" it
// kills itself with SIGKILL when the N-th such file request arrives (before it runs); with
// "recover" it only recovers from the journal a killed run left.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Installer/Source/ConflictManager/ConflictPlan.h"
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
  if (mode == "recover") return ConflictManager::RecoverInterruptedCommit(journal.c_str(), list) ? 0 : 3;
  if (argc < 5) return 2;
  gWatched = mode == "delete" ? Quorvane::File::kOpDelete : Quorvane::File::kOpMove;
  ConflictManager& manager = GetConflictManager();
  GetInstallerState().InstallPath = ConflictPlanTest::Key(root, "").c_str();
  manager.SetJournalPath(journal.c_str());
  ConflictManager::SetRetryLimitsForTesting(1, 1, 1);
  const auto plan = ConflictPlanTest::MakePlan();
  if (ConflictPlanTest::Register(manager, root, plan).IsError()) return 4;
  manager.CreateAllPasses(list);
  for (int pass = 1; pass <= 2; ++pass) {
    if (!ConflictPlanTest::Execute(manager, root, plan, pass)) return 5;
  }
  static Quorvane::File::FileStackLayer layer = {};
  layer.identity = &layer;
  for (auto& handler : layer.handlers) handler = Pass;
  layer.handlers[Quorvane::File::HandlerIndex(gWatched)] = Watch;
  gKillAt = std::atoi(argv[4]);
  Quorvane::File::PushLayer(&layer);
  return manager.ResolveConflicts(list) ? 0 : 6;
}
