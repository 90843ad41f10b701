/*
 * Reads an install script by looking up each start and end tag in two tables and calling the
 * parser method found there. The three loaders differ only in where the XML comes from: each
 * resets the symbols first, so that values from an earlier script do not carry over, and then runs
 * a fresh parser on the caller's list.
 */
#include "Operations/FileListParser.h"

#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"

FileListParser::FileListParser(FileOperationList* list) : list_(list) {}

InstallerStatus FileListParser::LoadFromFile(const char* path, FileOperationList* list) {
  GetSymbols().ResetToDefaults();
  FileListParser parser(list);
  return parser.LoadXMLFromFile(path);
}

InstallerStatus FileListParser::LoadFromArchive(Quorvane::Vakra::Archive* archive, const char* name,
                                                FileOperationList* list) {
  GetSymbols().ResetToDefaults();
  FileListParser parser(list);
  return parser.LoadXMLFromArchive(archive, name);
}

InstallerStatus FileListParser::LoadFromMemory(const char* text, int length, const char*, FileOperationList* list) {
  GetSymbols().ResetToDefaults();
  FileListParser parser(list);
  return parser.LoadXMLFromMemory(text, length);
}

InstallerStatus FileListParser::Nothing(AttributeList) { return InstallerStatus(); }

InstallerStatus FileListParser::BeginDocument() { return InstallerStatus(); }

InstallerStatus FileListParser::StartElement(const char* name, const char** attributes) {
  // The look-up comes before any block test: an unknown element is an error also when skipped.
  InstallerStatus status = StartTable().Parse(*this, name, attributes);
  return status;
}

// Text between tags is ignored; a script speaks only through its elements and attributes.
InstallerStatus FileListParser::CharacterData(const char*, int) { return InstallerStatus(); }

// End tags carry no attributes, so every method in the end table has to cope with a null list.
InstallerStatus FileListParser::EndElement(const char* name) { return EndTable().Parse(*this, name, nullptr); }

InstallerStatus FileListParser::EndDocument() { return InstallerStatus(); }
