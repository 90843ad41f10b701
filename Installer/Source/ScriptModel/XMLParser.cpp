/*
 * Runs expat over a document from memory, a file or an archive and turns its events into calls of
 * StartElement, CharacterData and EndElement. Each load goes through PrepareParse, which calls
 * BeginDocument, and a parse that succeeds ends with EndDocument. The statuses these calls return
 * are merged into status_, so an error from a handler does not stop the parse; only expat itself,
 * a failed read or a broken limit does.
 */
#include "ScriptModel/XMLParser.h"

// The installed library is built with DTD support; its protection calls are declared only then.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <cstring>

#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/ArchiveEntryFile.h"
#include "ScriptModel/InstallerDataFile.h"
#include "ScriptModel/InstallerFile.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {

// Entity expansion may not grow the document more than this many times over (expat's default),
// counted once the expanded text passes the threshold.
constexpr float kMaxAmplification = 100.0f;
// 8 shifted left by 20 is 8,388,608 bytes, or 8 MiB.
constexpr unsigned long long kAmplificationThreshold = 8u << 20;

}  // namespace

// Expat calls plain functions with a user pointer, so these static members cast it back to the
// parser object. As a nested struct they can reach its private state.
struct XMLParser::Callbacks {
  static void Start(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<XMLParser*>(user);
    if (++self->depth_ > kMaxDepth) return Stop(self, "elements nested too deeply");
    // Expat passes names and values alternately and ends the list with a null name, hence the step
    // of two and the value at a[1].
    for (const XML_Char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
      if (std::strlen(a[1]) > kMaxAttributeLength) return Stop(self, "attribute value too long");
    }
    self->status_.MergeWorse(self->WithPlace(self->StartElement(name, attributes)));
  }
  static void End(void* user, const XML_Char* name) {
    auto* self = static_cast<XMLParser*>(user);
    // Expat may still deliver events after it was told to stop; they must not reach the handlers.
    if (self->limitHit_ != nullptr) return;
    --self->depth_;
    self->status_.MergeWorse(self->WithPlace(self->EndElement(name)));
  }
  static void Text(void* user, const XML_Char* text, int length) {
    auto* self = static_cast<XMLParser*>(user);
    if (self->limitHit_ != nullptr) return;
    self->status_.MergeWorse(self->CharacterData(text, length));
  }
  static void Stop(XMLParser* self, const char* what) {
    // The first limit broken is the one reported.
    if (self->limitHit_ == nullptr) self->limitHit_ = what;
    // XML_FALSE means the parse cannot be resumed. The running parse call then returns an error,
    // which the load functions turn into a status.
    XML_StopParser(self->parser_, XML_FALSE);
  }
};

XMLParser::XMLParser() : parser_(XML_ParserCreate(nullptr)) {}

XMLParser::~XMLParser() { XML_ParserFree(parser_); }

void XMLParser::SetDocumentName(const char* name) { documentName_ = ToForwardSlashes(name ? name : ""); }

InstallerStatus XMLParser::WithPlace(InstallerStatus status) const {
  // Only errors get a place added; lower levels keep their text as it is.
  if (status.level < InstallerStatus::kError) return status;
  if (documentName_.empty()) {
    status.text += FormatText(" (line %u)", CurrentLine());
  } else {
    status.text += FormatText(" (line %u of \"%s\")", CurrentLine(), documentName_.c_str());
  }
  return status;
}

uint32_t XMLParser::CurrentLine() const { return static_cast<uint32_t>(XML_GetCurrentLineNumber(parser_)); }

void XMLParser::PrepareParse() {
  // The reset removes the handlers and the user data, so they have to be set again after it. It
  // lets one object parse several documents in turn.
  XML_ParserReset(parser_, nullptr);
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &Callbacks::Start, &Callbacks::End);
  XML_SetCharacterDataHandler(parser_, &Callbacks::Text);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser_, kMaxAmplification);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser_, kAmplificationThreshold);
  // External entities are never fetched: a script names no outside document.
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  depth_ = 0;
  limitHit_ = nullptr;
  // Merged rather than assigned, because status_ may already hold a warning from opening the file.
  status_.MergeWorse(BeginDocument());
}

Quorvane::STL::String XMLParser::ParseFailure() const {
  // After a stop expat itself only knows that parsing was aborted, so the name of the limit says
  // more.
  if (limitHit_ != nullptr) return limitHit_;
  const char* text = XML_ErrorString(XML_GetErrorCode(parser_));
  return text != nullptr ? text : "unknown error";
}

InstallerStatus XMLParser::LoadXMLFromMemory(const char* buffer, int length) {
  PrepareParse();
  // The whole text goes in as one final piece. A negative length is taken as an empty document,
  // which expat refuses because it has no root element.
  if (XML_Parse(parser_, buffer, length < 0 ? 0 : length, XML_TRUE) == XML_STATUS_ERROR) {
    // Returned directly and not merged into status_, so statuses gathered from the handlers are
    // not part of this result.
    return InstallerStatus::Error(
        FormatLocalizedText("Expat: %s at line %u. {ContactTechSupport} (XMLParser::LoadXMLFromMemory)",
                            ParseFailure().c_str(), CurrentLine()));
  }
  status_.MergeWorse(EndDocument());
  return status_;
}

InstallerStatus XMLParser::InternalLoad(System_Vakra::FileHandle* file, const char* name) {
  const Quorvane::STL::String display = ToForwardSlashes(name ? name : "");
  const int64_t size = static_cast<int64_t>(ZFileGetFileSize(file));
  if (size < 0) {
    return InstallerStatus::Error(
        FormatLocalizedText("{Error%dGettingSizeOf%s} (XMLParser::InternalLoad)", 0, display.c_str()));
  }
  PrepareParse();
  uint64_t remaining = static_cast<uint64_t>(size);
  for (;;) {
    // Exactly kChunkSize bytes still fit in one final piece; one byte more takes two passes, the
    // second with a chunk of 1.
    const bool final = remaining <= kChunkSize;
    const int chunk = static_cast<int>(final ? remaining : kChunkSize);
    // The file is read straight into expat's own buffer, which saves a copy. XML_ParseBuffer must
    // follow for the same bytes before the next buffer is requested.
    void* buffer = XML_GetBuffer(parser_, chunk);
    if (buffer == nullptr) {
      return InstallerStatus::Error(FormatLocalizedText(
          "Expat: %s at line %u of \"%s\". {ContactTechSupport} (XMLParser::InternalLoad)",
          XML_ErrorString(XML_GetErrorCode(parser_)), CurrentLine(), display.c_str()));
    }
    uint32_t read = 0;
    // A short read counts as a failure even when the call succeeds, since expat would otherwise
    // parse bytes that were never filled in.
    if (chunk != 0 && (!ZFileReadFile(file, buffer, static_cast<uint32_t>(chunk), &read) ||
                       read != static_cast<uint32_t>(chunk))) {
      return InstallerStatus::Error(
          FormatLocalizedText("{MediaError%dReading%sonDisk%s} {ContactTechSupport} (XMLParser::InternalLoad)", 0,
                              display.c_str(), GetPathRoot(name ? name : "").c_str()));
    }
    if (XML_ParseBuffer(parser_, chunk, final ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
      return InstallerStatus::Error(FormatLocalizedText(
          "Expat: %s at line %u of \"%s\". {ContactTechSupport} (XMLParser::InternalLoad)", ParseFailure().c_str(),
          CurrentLine(), display.c_str()));
    }
    if (final) break;
    // Cannot wrap below zero, as the loop has ended when remaining is at most kChunkSize.
    remaining -= kChunkSize;
  }
  status_.MergeWorse(EndDocument());
  return status_;
}

InstallerStatus XMLParser::LoadXMLFromFile(const char* path) {
  SetDocumentName(path);
  InstallerFile file;
  status_.MergeWorse(file.Open(path));
  // A warning from the open does not prevent the load and stays in status_.
  if (status_.level > InstallerStatus::kWarning) return status_;
  // The handle is borrowed from the local file object, which has to live until the load returns.
  return InternalLoad(file.Handle(), path);
}

InstallerStatus XMLParser::LoadXMLFromArchive(Quorvane::Vakra::Archive* archive, const char* name) {
  SetDocumentName(name);
  ArchiveEntryFile entry;
  status_.MergeWorse(entry.Open(name, archive));
  if (status_.level > InstallerStatus::kWarning) return status_;
  return InternalLoad(entry.GetHandle(), name);
}

InstallerStatus XMLParser::LoadXMLFromInstallerData(Quorvane::Vakra::Archive* archive, const char* name, int optional) {
  Quorvane::STL::String path = FindInstallerDataFile(archive, name);
  if (path.empty()) {
    // A missing optional document succeeds before any parsing, so BeginDocument and the other
    // handlers do not run.
    if (optional == 1) return InstallerStatus();
    // The name as given is tried instead, and the open decides the outcome.
    path = name ? name : "";
  }
  SetDocumentName(path.c_str());
  ArchiveEntryFile entry;
  status_.MergeWorse(entry.Open(path.c_str(), archive));
  if (status_.level > InstallerStatus::kWarning) return status_;
  // InternalLoad returns its own failures without storing them, so merging here also keeps them in
  // status_.
  status_.MergeWorse(InternalLoad(entry.GetHandle(), path.c_str()));
  return status_;
}
