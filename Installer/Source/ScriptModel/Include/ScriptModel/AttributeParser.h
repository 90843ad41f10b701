// The one name-to-code mechanism of the script reader: a table, built once per process, from an
// attribute (or element) name to a member operation of a target class T. Handlers of T's base
// parts are stored as pointers to members of T, which the language adjusts to the part.
#pragma once

#include <initializer_list>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeNameTable.h"
#include "ScriptModel/InstallerStatus.h"
#include "ScriptModel/TextUtilities.h"

// An attribute list as expat gives it: names and values alternating, null-terminated.
using AttributeList = const char**;

template <typename T, typename Argument = const char*>
class AttributeParser {
 public:
  using Handler = InstallerStatus (T::*)(Argument);
  struct Entry {
    const char* name;
    Handler handler;
  };
  static constexpr size_t kMaxHandlers = 1024;

  AttributeParser(std::initializer_list<Entry> entries) {
    handlers_.reserve(kMaxHandlers);
    for (const Entry& entry : entries) {
      if (entry.name == nullptr || handlers_.size() == kMaxHandlers) break;
      names_.Insert(entry.name, static_cast<int>(handlers_.size()));
      handlers_.push_back(entry.handler);
    }
    handlers_.shrink_to_fit();
  }

  // One name: its handler's status, or the error of a name the table does not list.
  InstallerStatus Parse(T& target, const char* name, Argument argument) const {
    int index = 0;
    if (names_.Find(name, index)) return Call(target, handlers_[static_cast<size_t>(index)], argument);
    return InstallerStatus::Error(FormatText("Unrecognized attribute \"%s\". (AttributeParser::Parse)", name));
  }

  bool Knows(const char* name) const {
    int index = 0;
    return names_.Find(name, index);
  }

  // Every attribute of a tag, in order; a status replaces the result when it is at least as bad.
  InstallerStatus Parse(T& target, AttributeList attributes) const
    requires std::is_same_v<Argument, const char*>
  {
    InstallerStatus result;
    for (AttributeList a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
      InstallerStatus one = Parse(target, a[0], a[1]);
      if (one.level >= result.level) result.Assign(one);
    }
    return result;
  }

 private:
  // GCC looks into the virtual-call path of a member pointer even for a class without virtual
  // operations, and then warns about reading a vtable that the object does not have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  static InstallerStatus Call(T& target, Handler handler, Argument argument) { return (target.*handler)(argument); }
#pragma GCC diagnostic pop

  AttributeNameTable names_;
  Quorvane::STL::Vector<Handler> handlers_;
};
