// The element tables of the install script reader: every element name of the install script and
// what its start and end tags do. An operation added to the script language gets its row here
// (with its header and FileListParserCreateOp.h), in both tables.
#include "Operations/FileListParser.h"

// --- script operations: frame, messages, checks, archives, media, folders ---
#include "Operations/BeginInstall.h"
#include "Operations/BeginNonfatal.h"
#include "Operations/EndNonfatal.h"
#include "Operations/FileListParserCreateOp.h"
#include "Operations/FinishInstall.h"
#include "Operations/Flunk.h"
#include "Operations/LaunchOnShutdown.h"
#include "Operations/Log.h"
#include "Operations/MustExist.h"
#include "Operations/OpenPass.h"
#include "Operations/PadInstallSize.h"
#include "Operations/ProgressMessage.h"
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
      // --- end of script operations ---
  };
  return table;
}
