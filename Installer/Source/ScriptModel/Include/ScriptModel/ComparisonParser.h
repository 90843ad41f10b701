// The state of the open "if" blocks of a script being read: one skip bit per block, bit 0 the
// innermost; a set bit means the reader is in that block's branch that is not taken.
#pragma once

#include <cstdint>

#include "ScriptModel/AttributeParser.h"
#include "ScriptModel/InstallerStatus.h"

class ComparisonParser {
 public:
  // Deeper nesting would push the outermost bit out of the word; such an "if" fails the load.
  static constexpr int kMaxDepth = 32;

  bool IsSkipping() const { return skipBits_ != 0; }
  uint32_t SkipBits() const { return skipBits_; }

  InstallerStatus StartIf(AttributeList attributes);
  InstallerStatus EndIf(AttributeList attributes);
  InstallerStatus StartThen(AttributeList attributes);
  InstallerStatus EndThen(AttributeList attributes);
  InstallerStatus StartElse(AttributeList attributes);
  InstallerStatus EndElse(AttributeList attributes);

 private:
  uint32_t skipBits_ = 0;
  int depth_ = 0;       // open "if" blocks, pushed or not
  uint64_t pushed_ = 0;  // bit n: whether the block at depth n + 1 pushed a skip bit
};
