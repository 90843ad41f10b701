// The element tables of the install script reader: every element name of the install script and
// what its start and end tags do. An operation added to the script language gets its row here
// (with its header and FileListParserCreateOp.h), in both tables.
#include "Operations/FileListParser.h"

namespace {

using P = FileListParser;

}  // namespace

const FileListParser::ElementTable& FileListParser::StartTable() {
  static const ElementTable table{
      {"if", &P::StartIf},
      {"then", &P::StartThen},
      {"else", &P::StartElse},
      {"dataset", &P::StartDataset},
  };
  return table;
}

const FileListParser::ElementTable& FileListParser::EndTable() {
  static const ElementTable table{
      {"if", &P::EndIf},
      {"then", &P::EndThen},
      {"else", &P::EndElse},
      {"dataset", &P::EndDataset},
  };
  return table;
}
