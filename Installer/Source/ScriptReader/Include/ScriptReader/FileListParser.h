// The install script reader: an XML reader whose every element start and end is looked up by name
// in the element tables (FileListElements.cpp, the one place where an element name meets its
// operation). An entry creates an operation and appends it to the list, changes the block state
// of "if", "then", "else" and "dataset", or acts at once while the script is read. The reader
// runs nothing; the passes do that later.
#pragma once

#include "ScriptModel/AttributeParser.h"
#include "ScriptModel/ComparisonParser.h"
#include "ScriptModel/DatasetParser.h"
#include "ScriptModel/XMLParser.h"

class FileOperationList;

class FileListParser : public XMLParser, public ComparisonParser, public DatasetParser {
 public:
  using ElementTable = AttributeParser<FileListParser, AttributeList>;

  // Each resets the global Symbols table to its defaults first. A null list checks the script and
  // keeps no operations.
  static InstallerStatus LoadFromFile(const char* path, FileOperationList* list);
  static InstallerStatus LoadFromArchive(Quorvane::Vakra::Archive* archive, const char* name, FileOperationList* list);
  static InstallerStatus LoadFromMemory(const char* text, int length, const char* name, FileOperationList* list);

  explicit FileListParser(FileOperationList* list);

  // One operation of class T (FileListParserCreateOp.h): nothing inside a skipped block; else
  // T::Create, and whatever it returns goes on the list, also with an error.
  template <typename T>
  InstallerStatus CreateOp(AttributeList attributes);

  // --- directives acting while the script is read ---
  // The end tag of an element whose work is done at its start.
  InstallerStatus Nothing(AttributeList attributes);
  // "replace": defines a symbol, unexpanded, for the rest of the script.
  InstallerStatus CreateSymbol(AttributeList attributes);
  // "reuse_archive": opens an archive of the earlier installation whose files may be reused.
  InstallerStatus ReuseArchive(AttributeList attributes);
  // "patch_archive": opens a patch archive next to the installer and loads its patch list.
  InstallerStatus PatchArchive(AttributeList attributes);
  // "copy" and "extract" (deprecated): a warning, then a repack into a loose file.
  InstallerStatus SynthesizeCopyOp(AttributeList attributes);
  // "move" (deprecated): a warning, then the source's deletion and a repack into a loose file.
  InstallerStatus SynthesizeMoveOp(AttributeList attributes);
  // "install": BeginInstall and OpenPass at its start; at its end the uninstall data (where
  // "Win32" is set) and FinishInstall.
  InstallerStatus StartInstall(AttributeList attributes);
  InstallerStatus EndInstall(AttributeList attributes);
  // --- end of directives ---
  bool IsSkipping() const { return ComparisonParser::IsSkipping() || DatasetParser::IsSkipping(); }
  FileOperationList* List() const { return list_; }

 protected:
  InstallerStatus BeginDocument() override;
  InstallerStatus StartElement(const char* name, const char** attributes) override;
  InstallerStatus CharacterData(const char* text, int length) override;
  InstallerStatus EndElement(const char* name) override;
  InstallerStatus EndDocument() override;

 private:
  static const ElementTable& StartTable();
  static const ElementTable& EndTable();
  FileOperationList* list_;
};
