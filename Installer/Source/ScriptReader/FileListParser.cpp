#include "ScriptReader/FileListParser.h"

#include "Operations/FileOperationList.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"

FileListParser::FileListParser(FileOperationList* list) : list_(list) {}

namespace {

// A script that did not load leaves nothing behind: neither its operations (when the list held
// none before) nor the symbols it defined.
InstallerStatus Settle(InstallerStatus status, FileOperationList* list, bool wasEmpty) {
  if (status.level >= InstallerStatus::kError) {
    if (list != nullptr && wasEmpty) list->Clear();
    GetSymbols().ResetToDefaults();
  }
  return status;
}

bool IsEmpty(const FileOperationList* list) { return list == nullptr || list->IsEmpty(); }

InstallerStatus UnknownElement(const char* name) {
  return InstallerStatus::Error(FormatText("Unrecognized element <%s>. (FileListParser::StartElement)", name));
}

}  // namespace

InstallerStatus FileListParser::LoadFromFile(const char* path, FileOperationList* list) {
  GetSymbols().ResetToDefaults();
  FileListParser parser(list);
  const bool wasEmpty = IsEmpty(list);
  return Settle(parser.LoadXMLFromFile(path), list, wasEmpty);
}

InstallerStatus FileListParser::LoadFromArchive(Quorvane::Vakra::Archive* archive, const char* name,
                                                FileOperationList* list) {
  GetSymbols().ResetToDefaults();
  FileListParser parser(list);
  const bool wasEmpty = IsEmpty(list);
  return Settle(parser.LoadXMLFromArchive(archive, name), list, wasEmpty);
}

InstallerStatus FileListParser::LoadFromMemory(const char* text, int length, const char* name,
                                               FileOperationList* list) {
  GetSymbols().ResetToDefaults();
  FileListParser parser(list);
  parser.SetDocumentName(name);
  const bool wasEmpty = IsEmpty(list);
  return Settle(parser.LoadXMLFromMemory(text, length), list, wasEmpty);
}

InstallerStatus FileListParser::BeginDocument() { return InstallerStatus(); }

InstallerStatus FileListParser::StartElement(const char* name, const char** attributes) {
  // The look-up comes before any block test: an unknown element is an error also when skipped.
  if (!StartTable().Knows(name)) return UnknownElement(name);
  return StartTable().Parse(*this, name, attributes);
}

InstallerStatus FileListParser::CharacterData(const char*, int) { return InstallerStatus(); }

InstallerStatus FileListParser::EndElement(const char* name) {
  // The same words as at its start tag: the reader keeps the last of equal faults.
  if (!EndTable().Knows(name)) return UnknownElement(name);
  return EndTable().Parse(*this, name, nullptr);
}

InstallerStatus FileListParser::EndDocument() { return InstallerStatus(); }
