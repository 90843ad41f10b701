// Child of the streamed install kill test: one run of the streamed sample's script as the installer
// program makes it (an interrupted commit put right first, the commit held open until the end),
// then the rest of the archive fetched in the background until every byte is local.
//   streamed_install_run <folder>
// The folder holds "run.txt" (the media folder, the game folder and the listed size, a line each)
// and "script.xml". Exit 0 when installed and filled; 1 when the run failed, 2 when the fill did
// not end, 3 when streaming did not start, 4 when the interrupted commit could not be put right.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Application/ApplicationServices.h"
#include "Application/InstallPasses.h"
#include "Application/InstallerEngine.h"
#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "Operations/FileOperationList.h"
#include "Quorvane/Streaming/Streaming.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/JobPools.h"
#include "Installer/Source/Repack/StreamedInstallFixture.h"
#include "ScriptModel/InstallerJobController.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/InstallerTestRun.h"

namespace {

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  std::istringstream run(ReadText(folder + "/run.txt"));
  std::string media, game;
  uint64_t size = 0;
  std::getline(run, media);
  std::getline(run, game);
  run >> size;
  const std::string script = ReadText(folder + "/script.xml");
  const std::string journal = folder + "/Game.commit-journal";

  Quorvane::Using::GlobalUse use;
  QuorvaneTest::InstallerTestServices services;
  RegisterApplicationServices();
  RegisterInstallerServices(&services);
  services.SetBasePath(Backslashed(media) + "\\");
  SetUpJobPools();
  GetInstallerState().InstallPath = (Backslashed(game) + "\\").c_str();

  InstallerStatusList issues;
  // The registry's files are staged with the commit, so recovery acts in their folder too.
  Quorvane::STL::Vector<Quorvane::STL::String> folders = GetLocationRoots();
  const Quorvane::STL::String registry = ZRegGetSharedFolder();
  if (!registry.empty()) folders.push_back(registry);
  ConflictManager::RecoverInterruptedCommit(journal.c_str(), folders, issues);
  if (Quorvane::File::Exists(journal.c_str()) != Quorvane::File::kKindMissing) {
    for (const InstallerStatus& issue : issues) std::fprintf(stderr, "recovery: %s\n", issue.text.c_str());
    return 4;
  }
  ConflictManager& manager = GetConflictManager();
  manager.SetJournalPath(journal.c_str());
  manager.HoldCommitOpen(true);

  const std::string logs = folder + "/Logs/";
  Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>(logs.c_str()));
  if (!Quorvane::Streaming::InitializeStreaming((media + "/Installer.mfil").c_str(), nullptr)) return 3;

  FileOperationList list;
  const InstallRun result = RunInstallScript(GetInstallerEngine(), list, script.data(), script.size());
  list.Clear();
  if (!result.committed || result.passesDone != kPostflightPass) {
    std::fprintf(stderr, "%s", result.Texts().c_str());
    Quorvane::Streaming::ShutdownStreaming();
    return 1;
  }
  const bool filled = StreamedTest::FillTheRest(game + "/Data/Big.vkr", size);
  Quorvane::Streaming::ShutdownStreaming();
  Quorvane::Log::CloseAllFiles(0);
  return filled ? 0 : 2;
}
