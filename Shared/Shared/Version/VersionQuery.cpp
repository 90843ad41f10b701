/*
 * Asks a server about component versions: an XML query listing the records is posted, and the XML
 * reply is turned into answers keyed by record. PostVersionQuery drives the sequence, taking the
 * body from BuildVersionQuery and handing a usable reply to ParseVersionReply. During parsing the
 * expat handlers communicate only through a VersionReplyContext: the start handler selects the
 * answer string that is open, the text handler fills it, and the end handler closes it. A record
 * moves from unanswered to answers when it is matched.
 */
#include "Shared/Version/VersionQuery.h"

#include <expat.h>

#include <cstring>

#include "ExpatText.h"

#include "Quorvane/URL/URL.h"
#include "Shared/Version/HttpPostCallback.h"

namespace Version {
namespace {

constexpr int kAttempts = 3;
constexpr uint32_t kReplyCapacity = 4096;

// Attribute values are escaped so that no record text can change the document's structure.
void AppendEscaped(Quorvane::STL::String& out, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
}

void AppendAttribute(Quorvane::STL::String& out, const char* name, const char* value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendEscaped(out, value);
  out += '"';
}

// The value has at most four characters and begins with the name tag's characters.
bool NameMatches(const Tag& name, const char* value) {
  if (std::strlen(value) > 4) return false;
  // The tag's characters up to its first zero one; a shorter value differs at its own end.
  for (int i = 0; i < 4 && name[i] != '\0'; ++i) {
    if (value[i] != name[i]) return false;
  }
  // A tag holding "ab" and two zeros accepts both "ab" and "abcd", while "a" has already failed
  // against 'b' at its terminator.
  return true;
}

// Attributes are handled in document order, so a component counts only once a non-empty program
// has been seen.
void XMLCALL OnStart(void* user, const XML_Char* element, const XML_Char** attributes) {
  auto* c = static_cast<VersionReplyContext*>(user);
  if (std::strcmp(element, "record") != 0) return;
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    if (std::strcmp(a[0], "program") == 0) {
      c->program = a[1];
    } else if (std::strcmp(a[0], "component") == 0 && !c->program.empty()) {
      const Tag product(c->program.c_str());
      for (auto it = c->unanswered.begin(); it != c->unanswered.end(); ++it) {
        if (it->product != product || !NameMatches(it->name, a[1])) continue;
        // The record is copied first because erasing it invalidates the iterator. Removing it lets
        // a second record with the same tags be matched by a later element.
        const ComponentRecord record = *it;
        c->unanswered.erase(it);
        Quorvane::STL::String& answer = c->answers[record];
        // The entry exists from here on, so a matched element without text still yields an empty
        // answer.
        answer.clear();
        c->answer = &answer;
        break;
      }
    }
  }
}

void XMLCALL OnEnd(void* user, const XML_Char* element) {
  auto* c = static_cast<VersionReplyContext*>(user);
  if (std::strcmp(element, "record") != 0) return;
  c->program.clear();
  // With no open answer, text between records is ignored.
  c->answer = nullptr;
}

void XMLCALL OnText(void* user, const XML_Char* text, int length) {
  auto* c = static_cast<VersionReplyContext*>(user);
  // Expat reports line breaks in calls of their own, and assign replaces the string, so a break
  // after the answer would overwrite it.
  if (c->answer == nullptr || length <= 0 || text[0] == '\r' || text[0] == '\n') return;
  c->answer->assign(text, static_cast<size_t>(length));
}

}  // namespace

// Returns null for an index outside the table; PostVersionQuery then sends an empty program name.
const char* ProgramName(int32_t productIndex) {
  constexpr int32_t count = static_cast<int32_t>(sizeof ProgramNames / sizeof ProgramNames[0]);
  return productIndex >= 0 && productIndex < count ? ProgramNames[productIndex] : nullptr;
}

Quorvane::STL::String BuildVersionQuery(const char* program, const ComponentRecordList& records) {
  Quorvane::STL::String query = "<version";
  AppendAttribute(query, "program", program ? program : "");
  query += '>';
  for (const ComponentRecord& record : records) {
    query += "<record";
    AppendAttribute(query, "program", TagToString(record.product).c_str());
    AppendAttribute(query, "component", TagToString(record.name).c_str());
    AppendAttribute(query, "version", record.version.c_str());
    query += " />";
  }
  query += "</version>";
  return query;
}

bool ParseVersionReply(VersionReplyContext& context, const char* text, size_t length) {
  if (text == nullptr || length > HttpPostCallback::kMaxReplyBytes) return false;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  XML_SetUserData(parser, &context);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  // State left by an earlier parse in the same context must not leak into this one.
  context.program.clear();
  context.answer = nullptr;
  const bool parsed = ParseWholeText(parser, text, length);
  XML_ParserFree(parser);
  // A malformed document can stop before OnEnd runs, which would leave this pointing into answers.
  context.answer = nullptr;
  return parsed;
}

bool PostVersionQuery(const ComponentDatabase& database, const char* url, const ComponentRecordList& records,
                      VersionAnswers& answers) {
  const char* program = ProgramName(database.ProductIndex());
  const Quorvane::STL::String body = BuildVersionQuery(program ? program : "", records);
  auto* callback = new HttpPostCallback(body.c_str(), kReplyCapacity);
  bool succeeded = false;
  for (int attempt = 0; attempt < kAttempts && !succeeded; ++attempt) {
    // The same callback serves each attempt, so what the previous one left is reset before a
    // retry.
    if (attempt > 0) callback->Reset();
    if (Quorvane::URL::Download(url, callback)) {
      callback->WaitForCompletion();
      succeeded = callback->Result() == Quorvane::URL::kResultFinished;
    }
  }
  // A reply cut at the size limit is not read: its end is missing.
  if (succeeded && !callback->Reply().empty() && !callback->ReplyCut()) {
    VersionReplyContext context;
    context.unanswered = records;
    if (ParseVersionReply(context, callback->Reply().data(), callback->Reply().size())) {
      // Replaced only after a successful parse; otherwise the caller's answers stay as they were.
      answers = std::move(context.answers);
    }
  }
  delete callback;
  // Reports the transfer alone: a finished download with an empty, cut or unparsable reply still
  // returns true.
  return succeeded;
}

}  // namespace Version
