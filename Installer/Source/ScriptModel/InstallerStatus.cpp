/*
 * Carries the outcome of a step as a level, a text and an action, and folds several outcomes into
 * one. Merging keeps the worse level, with levels ordered from kOk up to kCancel.
 */
#include "ScriptModel/InstallerStatus.h"

InstallerStatus::InstallerStatus() : level(kOk) {}

InstallerStatus::InstallerStatus(int32_t level) : level(level) {}

InstallerStatus::InstallerStatus(int32_t level, const Quorvane::STL::String& text, const Action& action)
    : level(level), text(text), action(action) {}

InstallerStatus::InstallerStatus(int32_t level, const char* text, const Action& action)
    : level(level), text(text ? text : ""), action(action) {}

InstallerStatus InstallerStatus::Error(const char* text) {
  return InstallerStatus(kError, text, Action(Action::kFromText, ""));
}

InstallerStatus InstallerStatus::Error(const Quorvane::STL::String& text) {
  return InstallerStatus(kError, text, Action(Action::kFromText, ""));
}

InstallerStatus& InstallerStatus::Assign(const InstallerStatus& other) {
  if (this == &other) return *this;
  level = other.level;
  text = other.text;
  // An action already set survives, so an error with an action that is merged with a cancel takes
  // the cancel's level and text but keeps its own action.
  if (action.code == Action::kNone) action = other.action;
  return *this;
}

InstallerStatus& InstallerStatus::MergeWorse(const InstallerStatus& other) {
  // On equal levels the later status wins, so of two errors the second one's text remains.
  if (other.level >= level) Assign(other);
  return *this;
}

const char* InstallerStatus::LevelName(int32_t level) {
  static const char* const kNames[] = {"SUCCESS", "MESSAGE", "WARNING", "  ERROR", " CANCEL"};
  // The range check keeps an unknown level from indexing outside the table.
  return level >= kOk && level <= kCancel ? kNames[level] : "UNKNOWN";
}
