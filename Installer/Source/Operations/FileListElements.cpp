// The element tables of the install script reader: every element name of the install script and
// what its start and end tags do. An operation added to the script language gets its row here
// (with its header and FileListParserCreateOp.h), in both tables.
#include "Operations/FileListParser.h"

// --- script operations: frame, messages, checks, archives, media, folders ---
#include "Operations/BeginInstall.h"
#include "Operations/BeginNonfatal.h"
#include "Operations/CloseArchive.h"
#include "Operations/CloseCD.h"
#include "Operations/CloseRepackTarget.h"
#include "Operations/CreateFolder.h"
#include "Operations/DeleteFile.h"
#include "Operations/EndNonfatal.h"
#include "Operations/FileListParserCreateOp.h"
#include "Operations/FinishInstall.h"
#include "Operations/Flunk.h"
#include "Operations/LaunchOnShutdown.h"
#include "Operations/Log.h"
#include "Operations/MustExist.h"
#include "Operations/OpenArchive.h"
#include "Operations/OpenPass.h"
#include "Operations/PadInstallSize.h"
#include "Operations/ProgressMessage.h"
#include "Operations/RequestCD.h"
#include "Operations/Warn.h"
// --- end of script operations ---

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
      {"install", &P::CreateOp<BeginInstall>},
      {"pass", &P::CreateOp<OpenPass>},
      {"nonfatal", &P::CreateOp<BeginNonfatal>},
      {"flunk", &P::CreateOp<Flunk>},
      {"warn", &P::CreateOp<Warn>},
      {"log", &P::CreateOp<Installer::Log>},
      {"progress", &P::CreateOp<ProgressMessage>},
      {"launch_on_shutdown", &P::CreateOp<LaunchOnShutdown>},
      {"pad_install_size", &P::CreateOp<PadInstallSize>},
      {"must_exist", &P::CreateOp<MustExist>},
      {"archive", &P::CreateOp<OpenArchive>},
      {"disc", &P::CreateOp<RequestCD>},
      {"create_folder", &P::CreateOp<CreateFolder>},
      {"delete", &P::CreateOp<DeleteFile>},
      {"replace", &P::CreateSymbol},
      {"reuse_archive", &P::ReuseArchive},
      {"patch_archive", &P::PatchArchive},
      // --- end of script operations ---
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
      {"install", &P::CreateOp<FinishInstall>},
      {"pass", &P::Nothing},
      {"nonfatal", &P::CreateOp<EndNonfatal>},
      {"flunk", &P::Nothing},
      {"warn", &P::Nothing},
      {"log", &P::Nothing},
      {"progress", &P::Nothing},
      {"launch_on_shutdown", &P::Nothing},
      {"pad_install_size", &P::Nothing},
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
  };
  return table;
}
