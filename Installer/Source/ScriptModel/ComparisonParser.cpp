/*
 * Evaluates "if" tags and keeps the outcome of nested blocks as a stack of bits in skipBits_, the
 * innermost block lowest and 1 meaning skip. StartIf pushes a bit, the two else handlers flip it,
 * and EndIf pops it. pushed_ remembers for each depth whether StartIf really pushed, so both must
 * be kept in step.
 */
#include "ScriptModel/ComparisonParser.h"

#include "ScriptModel/Conditions.h"

namespace {

// The running result of one "if" tag; the steps apply strictly left to right.
class ConditionEvaluator {
 public:
  // Without precedence, A, then "or" B, then "and" C means (A or B) and C.
  InstallerStatus Or(const char* name) {
    result_ = result_ || GetConditions().IsSet(name);
    return InstallerStatus();
  }
  InstallerStatus OrNot(const char* name) {
    result_ = result_ || !GetConditions().IsSet(name);
    return InstallerStatus();
  }
  InstallerStatus And(const char* name) {
    result_ = result_ && GetConditions().IsSet(name);
    return InstallerStatus();
  }
  InstallerStatus AndNot(const char* name) {
    result_ = result_ && !GetConditions().IsSet(name);
    return InstallerStatus();
  }
  bool Result() const { return result_; }

 private:
  // Starts false, so an "and" step in first place stays false, and so does a tag without
  // conditions.
  bool result_ = false;
};

using E = ConditionEvaluator;

// The suffixes 1 to 9 let one tag apply the same step to several conditions.
#define QV_NUMBERED(prefix, step)                                                                            \
  {prefix "1", &E::step}, {prefix "2", &E::step}, {prefix "3", &E::step}, {prefix "4", &E::step},           \
      {prefix "5", &E::step}, {prefix "6", &E::step}, {prefix "7", &E::step}, {prefix "8", &E::step},       \
      {prefix "9", &E::step}

const AttributeParser<ConditionEvaluator>& ConditionTable() {
  static const AttributeParser<ConditionEvaluator> table{
      {"true_condition", &E::Or},       {"or_true_condition", &E::Or},     QV_NUMBERED("or_true_condition", Or),
      {"false_condition", &E::OrNot},   {"or_false_condition", &E::OrNot}, QV_NUMBERED("or_false_condition", OrNot),
      {"and_true_condition", &E::And},  QV_NUMBERED("and_true_condition", And),
      {"and_false_condition", &E::AndNot}, QV_NUMBERED("and_false_condition", AndNot),
  };
  return table;
}

#undef QV_NUMBERED

}  // namespace

InstallerStatus ComparisonParser::StartIf(AttributeList attributes) {
  ConditionEvaluator evaluator;
  InstallerStatus status = ConditionTable().Parse(evaluator, attributes);
  // Counted even for a refused tag, because its EndIf will count down again.
  ++depth_;
  if (status.level <= InstallerStatus::kWarning && depth_ > kMaxDepth) {
    status.Assign(InstallerStatus::Error(
        "Conditional blocks are nested more than 32 levels deep. (ComparisonParser::StartIf)"));
  }
  const bool push = status.level <= InstallerStatus::kWarning;
  // pushed_ has 64 bits, and a longer shift would be undefined. Depth 3 uses bit 2.
  if (depth_ <= 64) {
    const uint64_t bit = uint64_t{1} << (depth_ - 1);
    // The bit is also cleared, since an earlier block at this depth may have left it set.
    pushed_ = push ? pushed_ | bit : pushed_ & ~bit;
  }
  // A true block inside a false one turns 1 into binary 10: the outer skip stays recorded above
  // the inner 0.
  if (push) skipBits_ = (skipBits_ << 1) | (evaluator.Result() ? 0u : 1u);
  return status;
}

InstallerStatus ComparisonParser::EndIf(AttributeList) {
  // Only a block that pushed pops, so a refused "if" cannot take its neighbour's bit.
  if (depth_ > 0) {
    const bool pushed = depth_ <= 64 && (pushed_ >> (depth_ - 1) & 1) != 0;
    if (pushed) skipBits_ >>= 1;
    --depth_;
  } else {
    skipBits_ >>= 1;
  }
  return InstallerStatus();
}

// The bit pushed by StartIf already governs this part.
InstallerStatus ComparisonParser::StartThen(AttributeList) { return InstallerStatus(); }
InstallerStatus ComparisonParser::EndThen(AttributeList) { return InstallerStatus(); }

InstallerStatus ComparisonParser::StartElse(AttributeList) {
  // Flips the innermost block only; EndElse flips it back, so the bit again holds the outcome of
  // the "if".
  skipBits_ ^= 1u;
  return InstallerStatus();
}

InstallerStatus ComparisonParser::EndElse(AttributeList) {
  skipBits_ ^= 1u;
  return InstallerStatus();
}
