/*
 * Collects key and string pairs while expat runs through an XML property list, then keeps or
 * discards them as a whole. The handlers share one PlistState: the start handler decides from
 * depth and element name whether text is wanted, the text handler gathers it, and the end handler
 * stores it as a key or a value. The file reader checks the size, loads the file into memory and
 * hands it to the same parser.
 */
#include "PropertyList.h"

#include <expat.h>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"

namespace Version {
namespace {

struct PlistState {
  PropertyStrings* out;
  int depth = 0;
  bool tooDeep = false;
  bool rootOk = false;       // <plist> then <dict>
  bool inKey = false;        // collecting a <key> of the root dict
  bool inString = false;     // collecting the <string> that follows a key
  bool haveKey = false;
  Quorvane::STL::String key;
  Quorvane::STL::String text;
};

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<PlistState*>(user);
  ++s->depth;
  // Parsing goes on after this, with depth still counted so that the end handler stays in step;
  // the flag fails the result at the end.
  if (s->depth > kMaxPropertyListDepth) {
    s->tooDeep = true;
    return;
  }
  const Quorvane::STL::String element(name);
  if (s->depth == 1) {
    s->rootOk = element == "plist";
  } else if (s->depth == 2) {
    if (element != "dict") s->rootOk = false;
  } else if (s->depth == 3 && s->rootOk) {
    s->text.clear();
    if (element == "key") {
      s->inKey = true;
    } else if (element == "string" && s->haveKey) {
      s->inString = true;
    } else {
      // With key A, an integer, key B and a string, only B is stored; without this reset a later
      // string could be taken for A.
      s->haveKey = false;  // a value of another type: its key has no string
    }
  }
}

void XMLCALL OnEnd(void* user, const XML_Char*) {
  auto* s = static_cast<PlistState*>(user);
  if (s->depth == 3 && s->rootOk) {
    if (s->inKey) {
      s->key = s->text;
      s->haveKey = true;
    } else if (s->inString) {
      (*s->out)[s->key] = s->text;
      // A key is used up by one string. A key that occurs again later overwrites its earlier
      // value.
      s->haveKey = false;
    }
    s->inKey = s->inString = false;
  }
  --s->depth;
}

void XMLCALL OnText(void* user, const XML_Char* text, int length) {
  auto* s = static_cast<PlistState*>(user);
  // Expat may deliver one text in several pieces without ending zeros, so they are appended by
  // length. The depth test leaves out text of nested elements.
  if ((s->inKey || s->inString) && s->depth == 3) s->text.append(text, static_cast<size_t>(length));
}

}  // namespace

bool ParsePropertyListStrings(const char* text, size_t length, PropertyStrings& out) {
  out.clear();
  if (text == nullptr || length == 0 || length > kMaxPropertyListBytes) return false;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  PlistState state;
  state.out = &out;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  const bool parsed = XML_Parse(parser, text, static_cast<int>(length), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  // The handlers fill out before an error further on is known, so a failure must empty it again.
  if (!parsed || state.tooDeep || !state.rootOk) {
    out.clear();
    return false;
  }
  return true;
}

bool ReadPropertyListFile(const char* path, PropertyStrings& out) {
  out.clear();
  Quorvane::File::FileInfo info{};
  if (!Quorvane::File::GetFileInfo(path, &info) || info.kind != Quorvane::File::kKindFile) return false;
  if (info.size <= 0 || info.size > static_cast<int64_t>(kMaxPropertyListBytes)) return false;
  char* data = nullptr;
  uint32_t size = 0;
  if (!Quorvane::File::LoadFile(path, &data, &size, Quorvane::File::OpenReadShared)) return false;
  // The size is tested again because the file may have changed since its size was queried.
  const bool ok = size <= kMaxPropertyListBytes && ParsePropertyListStrings(data, size, out);
  QV_FREE(data);
  return ok;
}

}  // namespace Version
