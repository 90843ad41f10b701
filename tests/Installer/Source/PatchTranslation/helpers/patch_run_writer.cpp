// Child of the patch kill test: one run of the installer in patch mode over a sample game, as the
// installer program makes it: an interrupted commit's journal put right first, patch mode entered
// from the internal archive, the generated script run through every pass with the commit held
// open, and the commit finished.
//   patch_run_writer <folder> run [N]   with N, SIGKILL at the N-th changing file request
//   patch_run_writer <folder> recover   only the journal's recovery
//   patch_run_writer <folder> count     a whole run; prints the changing requests it made
// The folder holds "Game" (registered as the installed game), "Patch/kor-patch.VKR" and
// "Temporary". Exit 0 when patched and committed, 3 when patch mode refused (already patched).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Application/ApplicationServices.h"
#include "Application/InstallPasses.h"
#include "Application/InstallerEngine.h"
#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "Operations/FileOperationList.h"
#include "PatchTranslation/InstallScriptGenerator.h"
#include "PatchTranslation/PatchMode.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/JobPools.h"
#include "Sample/MediaTools.h"
#include "Sample/SampleSigning.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/InstallerTestRun.h"

namespace {

namespace F = Quorvane::File;

int gKillAt = 0;
int gSeen = 0;

bool Count(F::FileStackLayer* self, F::FileStackRequest* request) {
  if (++gSeen == gKillAt) raise(SIGKILL);
  return F::PassDown(self, request);
}

bool Pass(F::FileStackLayer* self, F::FileStackRequest* request) { return F::PassDown(self, request); }

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string folder = argv[1];
  const std::string mode = argv[2];
  const std::string game = folder + "/Game";
  const std::string journal = folder + "/Game.commit-journal";
  Quorvane::Using::GlobalUse use;
  QuorvaneTest::InstallerTestServices services;
  RegisterApplicationServices();
  RegisterInstallerServices(&services);
  services.SetBasePath(Backslashed(folder + "/Patch") + "\\");
  services.SetTemporaryDataFolder(Backslashed(folder + "/Temporary") + "\\");
  SetUpJobPools();
  ZFileSetBasePath("/");
  GetInstallerState().InstallPath = (Backslashed(game) + "\\").c_str();

  InstallerStatusList issues;
  // The registry's files are staged with the commit, so recovery acts in their folder too.
  Quorvane::STL::Vector<Quorvane::STL::String> folders = GetLocationRoots();
  const Quorvane::STL::String registry = ZRegGetSharedFolder();
  if (!registry.empty()) folders.push_back(registry);
  ConflictManager::RecoverInterruptedCommit(journal.c_str(), folders, issues);
  if (F::Exists(journal.c_str()) != F::kKindMissing) return 4;
  if (mode == "recover") return 0;

  if (!ZRegSaveAliasPath("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, game.c_str()) || !ZRegFlush()) return 5;
  GetInstallerProductData().Define("BaseInstallRegistryKey", "Korrath Realms\\InstallPath");
  GetInstallerProductData().Define("StartMenuShortcutName", "Korrath Realms");
  const std::string internalPath = folder + "/Patch/kor-patch.VKR";
  GetSymbols().Define("InternalArchive", Backslashed(internalPath).c_str());
  const std::vector<uint8_t> modulus = QuorvaneSample::SampleKeyModulus();
  const std::vector<uint8_t> exponent = QuorvaneSample::SampleKeyExponent();
  ZFileSetBuiltInSignatureKey(modulus.data(), static_cast<uint32_t>(modulus.size()), exponent.data(),
                              static_cast<uint32_t>(exponent.size()));

  static F::FileStackLayer layer = {};
  layer.identity = &layer;
  for (auto& handler : layer.handlers) handler = Pass;
  for (uint32_t op : {F::kOpWrite, F::kOpWriteAt, F::kOpMove, F::kOpDelete, F::kOpCreateDirectory, F::kOpRemoveDirectory,
                      F::kOpSetEndOfFile}) {
    layer.handlers[F::HandlerIndex(op)] = Count;
  }
  if (mode == "run" && argc > 3) gKillAt = std::atoi(argv[3]);
  F::PushLayer(&layer);

  ConflictManager& manager = GetConflictManager();
  manager.SetJournalPath(journal.c_str());
  manager.HoldCommitOpen(true);
  Quorvane::Vakra::Archive* internal = nullptr;
  if (!ZFileOpenArchive(internalPath.c_str(), 1000, 0, &internal)) return 6;
  const InstallerStatus entered = EnterPatchMode(internal);
  ZFileCloseArchive(internal);
  if (entered.IsError()) {
    std::fprintf(stderr, "patch mode: %s\n", entered.text.c_str());
    return 3;
  }
  FileOperationList list;
  const std::string script = QuorvaneSample::ReadBytes(ToForwardSlashes(GetPatchScriptPath()).c_str());
  const InstallRun run = RunInstallScript(GetInstallerEngine(), list, script.data(), script.size());
  list.Clear();
  if (mode == "count") std::printf("%d\n", gSeen);
  if (!run.committed || run.passesDone != kPostflightPass) {
    std::fprintf(stderr, "%s", run.Texts().c_str());
    return 1;
  }
  return 0;
}
