// The element tables of the install script reader: every element name of the install script and
// what its start and end tags do. An operation added to the script language gets its row here
// (with its header and FileListParserCreateOp.h), in both tables.
#include "ScriptReader/FileListParser.h"

// --- script operations: frame, messages, checks, archives, media, folders ---
#include "FileListParserCreateOp.h"
#include "Operations/BeginInstall.h"
#include "Operations/BeginNonfatal.h"
#include "Operations/CloseArchive.h"
#include "Operations/CloseCD.h"
#include "Operations/CloseRepackTarget.h"
#include "Operations/CreateFolder.h"
#include "Operations/DeleteFile.h"
#include "Operations/EndNonfatal.h"
#include "Operations/FinishInstall.h"
#include "Operations/Flunk.h"
#include "Operations/LaunchOnShutdown.h"
#include "Operations/Log.h"
#include "Operations/MustExist.h"
#include "Operations/OpenArchive.h"
#include "Operations/OpenPass.h"
#include "Operations/PadInstallSize.h"
#include "Operations/Preallocate.h"
#include "Operations/ProgressMessage.h"
#include "Operations/RequestCD.h"
#include "Operations/Warn.h"
// --- end of script operations ---
// --- repack pipeline ---
#include "Repack/OpenRepackTarget.h"
#include "Repack/Repack.h"
// --- end of repack pipeline ---
// --- path operations ---
#include "Operations/PathOperations.h"
// --- end of path operations ---
// --- script operations: registry, programs list, platform registrations, uninstall data, shortcuts, streaming manifest ---
#include "Operations/CreateAddRemoveProgramsEntry.h"
#include "Operations/CreateRegistryKey.h"
#include "Operations/CreateShortcut.h"
#include "Operations/CreateStreamingManifest.h"
#include "Operations/CreateUninstallData.h"
#include "Operations/GamesExplorerPlayTask.h"
#include "Operations/GamesExplorerSupportTask.h"
#include "Operations/InstallDirectX.h"
#include "Operations/RegisterFileAssociation.h"
#include "Operations/RegisterInGamesExplorer.h"
#include "Operations/RemoveRegistryKey.h"
#include "Operations/UpdateAddRemoveProgramsVersion.h"
#include "Operations/UpdateUninstallData.h"
#include "Operations/WindowsFirewallAddApp.h"
// --- end of registry, programs list, platform registrations, uninstall data, shortcuts, streaming manifest ---

namespace {

using P = FileListParser;

}  // namespace

const FileListParser::ElementTable& FileListParser::StartTable() {
  static const ElementTable table{
      {"if", &P::StartIf},
      {"then", &P::StartThen},
      {"else", &P::StartElse},
      {"dataset", &P::StartDataset},
      // --- script operations: frame, messages, checks, archives, media, folders ---
      {"multipass_install", &P::CreateOp<BeginInstall>},
      {"install", &P::StartInstall},
      {"pass", &P::CreateOp<OpenPass>},
      {"nonfatal", &P::CreateOp<BeginNonfatal>},
      {"flunk", &P::CreateOp<Flunk>},
      {"warn", &P::CreateOp<Warn>},
      {"log", &P::CreateOp<Installer::Log>},
      {"progress", &P::CreateOp<ProgressMessage>},
      {"launch_on_shutdown", &P::CreateOp<LaunchOnShutdown>},
      {"pad_install_size", &P::CreateOp<PadInstallSize>},
      {"preallocate", &P::CreateOp<Preallocate>},
      {"must_exist", &P::CreateOp<MustExist>},
      {"archive", &P::CreateOp<OpenArchive>},
      {"disc", &P::CreateOp<RequestCD>},
      {"create_folder", &P::CreateOp<CreateFolder>},
      {"delete", &P::CreateOp<DeleteFile>},
      {"replace", &P::CreateSymbol},
      {"reuse_archive", &P::ReuseArchive},
      {"patch_archive", &P::PatchArchive},
      // --- end of script operations ---
      // --- repack pipeline ---
      {"repack_into", &P::CreateOp<OpenRepackTarget>},
      {"repack", &P::CreateOp<Repack>},
      {"copy", &P::SynthesizeCopyOp},
      {"extract", &P::SynthesizeCopyOp},
      {"move", &P::SynthesizeMoveOp},
      // --- end of repack pipeline ---
      // --- path operations ---
      {"base", &P::CreateOp<OpenBasePath>},
      {"target", &P::CreateOp<OpenTargetPath>},
      {"source", &P::CreateOp<OpenSourcePath>},
      // --- end of path operations ---
      // --- registry, programs list, platform registrations, uninstall data, shortcuts, streaming manifest ---
      {"registry_key", &P::CreateOp<CreateRegistryKey>},
      {"remove_registry_key", &P::CreateOp<RemoveRegistryKey>},
      {"add_remove_programs", &P::CreateOp<CreateAddRemoveProgramsEntry>},
      {"update_add_remove_programs_version", &P::CreateOp<UpdateAddRemoveProgramsVersion>},
      {"install_directx", &P::CreateOp<InstallDirectX>},
      {"register_file_association", &P::CreateOp<RegisterFileAssociation>},
      {"register_games_explorer", &P::CreateOp<RegisterInGamesExplorer>},
      {"play_task", &P::CreateOp<GamesExplorerPlayTask>},
      {"support_task", &P::CreateOp<GamesExplorerSupportTask>},
      {"windows_firewall_add_app", &P::CreateOp<WindowsFirewallAddApp>},
      {"create_uninstall_data", &P::CreateOp<CreateUninstallData>},
      {"update_uninstall_data", &P::CreateOp<UpdateUninstallData>},
      {"create_shortcut", &P::CreateOp<CreateShortcut>},
      {"create_streaming_manifest", &P::CreateOp<CreateStreamingManifest>},
      // --- end of registry, programs list, platform registrations, uninstall data, shortcuts, streaming manifest ---
  };
  return table;
}

const FileListParser::ElementTable& FileListParser::EndTable() {
  static const ElementTable table{
      {"if", &P::EndIf},
      {"then", &P::EndThen},
      {"else", &P::EndElse},
      {"dataset", &P::EndDataset},
      // --- script operations: frame, messages, checks, archives, media, folders ---
      {"multipass_install", &P::CreateOp<FinishInstall>},
      {"install", &P::EndInstall},
      {"pass", &P::Nothing},
      {"nonfatal", &P::CreateOp<EndNonfatal>},
      {"flunk", &P::Nothing},
      {"warn", &P::Nothing},
      {"log", &P::Nothing},
      {"progress", &P::Nothing},
      {"launch_on_shutdown", &P::Nothing},
      {"pad_install_size", &P::Nothing},
      {"preallocate", &P::Nothing},
      {"must_exist", &P::Nothing},
      {"archive", &P::CreateOp<CloseArchive>},
      {"disc", &P::CreateOp<CloseCD>},
      {"repack_into", &P::CreateOp<CloseRepackTarget>},
      {"create_folder", &P::Nothing},
      {"delete", &P::Nothing},
      {"replace", &P::Nothing},
      {"reuse_archive", &P::Nothing},
      {"patch_archive", &P::Nothing},
      // --- end of script operations ---
      // --- repack pipeline ---
      {"repack", &P::Nothing},
      {"copy", &P::Nothing},
      {"extract", &P::Nothing},
      {"move", &P::Nothing},
      // --- end of repack pipeline ---
      // --- path operations ---
      {"base", &P::CreateOp<CloseBasePath>},
      {"target", &P::CreateOp<CloseTargetPath>},
      {"source", &P::CreateOp<CloseSourcePath>},
      // --- end of path operations ---
      // --- registry, programs list, platform registrations, uninstall data, shortcuts, streaming manifest ---
      {"registry_key", &P::Nothing},
      {"remove_registry_key", &P::Nothing},
      {"add_remove_programs", &P::Nothing},
      {"update_add_remove_programs_version", &P::Nothing},
      {"install_directx", &P::Nothing},
      {"register_file_association", &P::Nothing},
      {"register_games_explorer", &P::Nothing},
      {"play_task", &P::Nothing},
      {"support_task", &P::Nothing},
      {"windows_firewall_add_app", &P::Nothing},
      {"create_uninstall_data", &P::Nothing},
      {"update_uninstall_data", &P::Nothing},
      {"create_shortcut", &P::Nothing},
      {"create_streaming_manifest", &P::Nothing},
      // --- end of registry, programs list, platform registrations, uninstall data, shortcuts, streaming manifest ---
  };
  return table;
}
