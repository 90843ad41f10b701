// The open datasets of a script being read: their names, outermost first, and whether the
// content at the current place is wanted.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"
#include "ScriptModel/InstallerStatus.h"

class DatasetParser {
 public:
  bool IsSkipping() const { return !active_; }
  const Quorvane::STL::Vector<Quorvane::STL::String>& Names() const { return names_; }

  InstallerStatus StartDataset(AttributeList attributes);
  InstallerStatus EndDataset(AttributeList attributes);

  // The handler of the "name" attribute: pushed as written, without expansion.
  InstallerStatus SetName(const char* value);

 private:
  void Recompute();

  bool active_ = true;
  Quorvane::STL::Vector<Quorvane::STL::String> names_;
  // One entry per open dataset tag: whether it pushed a name, so an end tag pops only its own.
  Quorvane::STL::Vector<bool> pushed_;
  bool pushedByTag_ = false;
};
