// The lines of a generated install script. Every line ends in CR LF and holds at most 4095
// characters; every value that comes from a patch or the disk goes into an attribute through
// Value, which XML-escapes it and refuses a value holding "{" or "}": the script model expands
// {Name} references in attribute values, so a brace in a file name would let the patch choose
// what a path expands to. A refused value or a line too long is an error of the next line
// written (or of TakeRefusal), so the sections stop where they check their level.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

class LineWriter;

class ScriptLines {
 public:
  static constexpr size_t kLongestLine = 4095;

  explicit ScriptLines(LineWriter& writer) : writer_(writer) {}
  ScriptLines(const ScriptLines&) = delete;
  ScriptLines& operator=(const ScriptLines&) = delete;

  LineWriter& Writer() { return writer_; }

  // The line and CR LF; the write's status merged with any refusal noted since the last line.
  InstallerStatus Write(const Quorvane::STL::String& line);
  // A formatted line (the values already passed through Value); a longer line than
  // kLongestLine is refused, never cut.
  InstallerStatus Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same text without writing it, for lines kept for a later section.
  Quorvane::STL::String Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The text XML-escaped for an attribute value; a text holding a brace is noted as refused and
  // written as an empty value.
  Quorvane::STL::String Value(const Quorvane::STL::String& text);

  // What was refused and not yet reported by a line; ok when nothing.
  InstallerStatus TakeRefusal();

 private:
  void Refuse(const InstallerStatus& status);

  LineWriter& writer_;
  InstallerStatus refusal_;
};

// The separator of the script's banners: the indentation, "<!-- ", the "=" characters and " -->".
Quorvane::STL::String SeparatorLine(int blanks, int width = 72);
