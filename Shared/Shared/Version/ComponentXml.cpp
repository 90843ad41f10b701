/*
 * Parses a component list with expat callbacks and splits archive paths. The start handler resets
 * the pending fields at a component element, the text handler fills them according to the
 * innermost open element, and the end handler appends the record to the caller's list. The
 * handlers share one context on the parsing function's stack, so it is valid only during that
 * parse.
 */
#include "Shared/Version/ComponentXml.h"

#include <expat.h>

#include <cstring>

#include "ExpatText.h"

namespace Version {
namespace {

struct ComponentXmlContext {
  ComponentRecordList* list;
  const char* source;
  Tag product;
  Tag name;
  Quorvane::STL::String version;
  Quorvane::STL::Vector<Quorvane::STL::String> open;  // names of the open elements
  XML_Parser parser;
  bool refused = false;  // too deep or an overlong field
};

// Stops the parser for good rather than suspending it. Expat may still deliver a few callbacks
// afterwards, so the handlers must tolerate them.
void Refuse(ComponentXmlContext* c) {
  c->refused = true;
  XML_StopParser(c->parser, XML_FALSE);
}

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char**) {
  auto* c = static_cast<ComponentXmlContext*>(user);
  if (c->open.size() >= kMaxComponentXmlDepth) return Refuse(c);
  if (std::strcmp(name, "component") == 0) {
    c->product = Tag();
    c->name = Tag();
    c->version.clear();
  }
  c->open.emplace_back(name);
}

void XMLCALL OnEnd(void* user, const XML_Char* name) {
  auto* c = static_cast<ComponentXmlContext*>(user);
  // Done before the record is built, so a component given as VS2 is listed as Y2.
  if (c->product == Tag("VS2")) c->product = Tag("Y2");
  if (std::strcmp(name, "component") == 0) {
    // A missing child element leaves its field at the reset value; the record is appended all the
    // same.
    c->list->push_back(ComponentRecord{c->product, c->name, c->source, c->version});
  }
  if (!c->open.empty()) c->open.pop_back();
}

void XMLCALL OnText(void* user, const XML_Char* text, int length) {
  auto* c = static_cast<ComponentXmlContext*>(user);
  if (c->open.empty() || length < 0) return;
  const Quorvane::STL::String& top = c->open.back();
  const auto size = static_cast<size_t>(length);
  if (top == "product" || top == "name") {
    // Only the first four characters count; the piece may hold fewer.
    char code[5] = {0, 0, 0, 0, 0};
    // The buffer is zero-filled and one byte longer than the largest copy, so it stays terminated:
    // Game1 gives Game, and Y2 stays Y2.
    std::memcpy(code, text, size < 4 ? size : 4);
    (top == "product" ? c->product : c->name) = Tag(code);
  } else if (top == "version") {
    if (size > kMaxComponentFieldBytes) return Refuse(c);
    c->version.assign(text, size);
  }
}

}  // namespace

bool ParseComponentXml(ComponentRecordList& list, const char* source, const char* text, size_t length) {
  if (text == nullptr || length > kMaxComponentListBytes) return false;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  ComponentXmlContext context{&list, source ? source : "", Tag(), Tag(), {}, {}, parser};
  XML_SetUserData(parser, &context);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  const bool parsed = ParseWholeText(parser, text, length);
  XML_ParserFree(parser);
  return parsed && !context.refused;
}

void SplitArchivePath(const char* path, Quorvane::STL::String& archive, Quorvane::STL::String& inner) {
  archive.clear();
  inner.clear();
  if (path == nullptr) return;
  const char* hash = std::strchr(path, '#');
  if (hash == nullptr) {
    archive = path;
    return;
  }
  // For a.zip#x#y the archive is a.zip and the inner path is x#y.
  archive.assign(path, static_cast<size_t>(hash - path));
  inner = hash + 1;
}

}  // namespace Version
