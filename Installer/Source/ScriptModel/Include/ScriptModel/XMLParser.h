// The base of every XML reader of the installer: feeds a document to expat from memory, a disk
// file, an archive entry or an installer data file, and turns expat's callbacks into five virtual
// operations. Each returned status is merged into the parser's own (worse wins) and parsing goes
// on (an element's error is told where it stands); a load stops only when the document cannot be opened, sized or read, when expat reports a
// syntax error, or when the document passes one of the reader's limits (entity amplification,
// nesting depth, attribute length).
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

typedef struct XML_ParserStruct* XML_Parser;

class XMLParser {
 public:
  static constexpr uint32_t kChunkSize = 0x20000;
  static constexpr int kMaxDepth = 256;
  static constexpr size_t kMaxAttributeLength = 1u << 20;

  XMLParser();
  virtual ~XMLParser();
  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;

  InstallerStatus LoadXMLFromMemory(const char* buffer, int length);
  InstallerStatus InternalLoad(System_Vakra::FileHandle* file, const char* name);
  InstallerStatus LoadXMLFromFile(const char* path);
  InstallerStatus LoadXMLFromArchive(Quorvane::Vakra::Archive* archive, const char* name);
  // With optional equal to 1 a data file that is not in the archive is no error.
  InstallerStatus LoadXMLFromInstallerData(Quorvane::Vakra::Archive* archive, const char* name, int optional = 0);

  const InstallerStatus& Status() const { return status_; }
  // The name errors of an element carry with their line (a load of a file or entry sets it).
  void SetDocumentName(const char* name);
  // The line of the tag being handled, counted from 1.
  uint32_t CurrentLine() const;

 protected:
  virtual InstallerStatus BeginDocument() = 0;
  virtual InstallerStatus StartElement(const char* name, const char** attributes) = 0;
  virtual InstallerStatus CharacterData(const char* text, int length) = 0;
  virtual InstallerStatus EndElement(const char* name) = 0;
  virtual InstallerStatus EndDocument() = 0;

 private:
  struct Callbacks;

  void PrepareParse();
  // The message of a failed parse: expat's own, or the limit that stopped it.
  Quorvane::STL::String ParseFailure() const;

  // An element's error names the document and the line of its tag.
  InstallerStatus WithPlace(InstallerStatus status) const;

  InstallerStatus status_;
  XML_Parser parser_;
  Quorvane::STL::String documentName_;
  int depth_ = 0;
  const char* limitHit_ = nullptr;  // set when a limit stopped the parse
};
