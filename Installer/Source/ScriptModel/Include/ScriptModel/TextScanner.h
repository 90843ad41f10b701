// Walks a text held in memory, handing out lines and blank-separated tokens. The text is borrowed:
// the caller keeps it alive and unchanged while the scanner is used. Reading past the end yields
// empty texts.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

class TextScanner {
 public:
  TextScanner() = default;

  InstallerStatus Attach(const char* text, uint32_t length);
  bool AtEnd() const { return position_ >= length_; }
  // NUL, space and tab; line ends are not blanks here.
  void SkipBlanks();
  // The rest of the line without its end (CR LF, CR or LF), which is consumed.
  Quorvane::STL::String ReadLine();
  // Up to NUL or white space, then SkipBlanks; leading blanks are the caller's to skip.
  Quorvane::STL::String ReadToken();
  uint32_t Position() const { return position_; }

 private:
  const char* text_ = nullptr;
  uint32_t length_ = 0;
  uint32_t position_ = 0;
};
