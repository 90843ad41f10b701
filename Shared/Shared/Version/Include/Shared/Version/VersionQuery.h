// The component version query: installed component records posted as an XML document to the
// version service, and its reply read back into one answer text per component.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "Shared/Version/ComponentDatabase.h"
#include "Shared/Version/Version.h"

namespace Version {

using VersionAnswers = Quorvane::STL::Map<ComponentRecord, Quorvane::STL::String, ComponentRecordLess>;

// The program name sent for each product index of the component database.
inline constexpr const char* ProgramNames[] = {"Kor", "Y2"};
// ProgramNames[productIndex]; null for an index without one.
const char* ProgramName(int32_t productIndex);

// <version program="..."><record program="..." component="..." version="..." />...</version>
Quorvane::STL::String BuildVersionQuery(const char* program, const ComponentRecordList& records);

struct VersionReplyContext {
  Quorvane::STL::String program;     // of the record element being read
  Quorvane::STL::String* answer = nullptr;  // the answer of its matched request record, while inside it
  ComponentRecordList unanswered;
  VersionAnswers answers;
};

// True when the reply parsed; answers collect in the context.
bool ParseVersionReply(VersionReplyContext& context, const char* text, size_t length);

// Up to three attempts; true when one transfer succeeded. The answers replace the map's contents
// only when a non-empty reply parsed.
bool PostVersionQuery(const ComponentDatabase& database, const char* url, const ComponentRecordList& records,
                      VersionAnswers& answers);

}  // namespace Version
