/*
 * Stands in for a user interface by recording calls and answering questions from two queues. Each
 * handler call takes mutex_, updates the shown state or takes the next answer, and appends a
 * record through AddLocked. Tests queue answers before the calls that use them, then read copies
 * of the records and state.
 */
#include "HeadlessInstallerUI.h"

#include <utility>

#include "ScriptModel/LocalizedText.h"

using Text = Quorvane::STL::String;
using Quorvane::Thread::ScopedLock;

// The caller must hold mutex_. At 10000 records the oldest 5000 go at once, so the costly shift of
// the vector happens rarely: the next add leaves 5001.
void HeadlessInstallerUI::AddLocked(Record record) {
  if (records_.size() >= kMostRecords) records_.erase(records_.begin(), records_.begin() + kMostRecords / 2);
  records_.push_back(std::move(record));
}

void HeadlessInstallerUI::SetProgressMessage(const char* text, const char* format, int32_t) {
  // Expanded as the sheet would: the format's localized text with the text in it, or the text.
  Text message = format && *format ? FormatLocalizedWithText(format, text) : Text(text ? text : "");
  ScopedLock lock(mutex_);
  message_ = message;
  AddLocked(Record{Kind::kProgressMessage, message, 0, {}, {}, {}});
}

void HeadlessInstallerUI::UpdateProgress(float fraction, int32_t, const char*) {
  ScopedLock lock(mutex_);
  // Zero or less is recorded but does not move the shown value: after 0.4 and then 0, Fraction
  // still returns 0.4.
  if (fraction > 0) fraction_ = fraction;
  AddLocked(Record{Kind::kProgress, {}, fraction, {}, {}, {}});
}

void HeadlessInstallerUI::DisableStop() {
  ScopedLock lock(mutex_);
  stopEnabled_ = false;
  AddLocked(Record{Kind::kDisableStop, {}, 0, {}, {}, {}});
}

Text HeadlessInstallerUI::RequestMedia(const char* volumeName, const char* checkFile, const char* mediumName) {
  ScopedLock lock(mutex_);
  Text answer;
  if (!mediaAnswers_.empty()) {
    answer = mediaAnswers_.front();
    mediaAnswers_.pop_front();
  }
  // Recorded only after the answer is taken, because the record's text holds that answer.
  AddLocked(Record{Kind::kMediaRequest, answer, 0, Text(volumeName ? volumeName : ""), Text(checkFile ? checkFile : ""),
                   Text(mediumName ? mediumName : "")});
  return answer;
}

int32_t HeadlessInstallerUI::ShowErrorList(const InstallerStatusList& list, const char* message, const char* firstButton,
                                           const char* secondButton, int32_t defaultAnswer) {
  ScopedLock lock(mutex_);
  // Example: with 1 and 2 queued, the first two lists get 1 and 2, and a third gets its default
  // answer.
  int32_t answer = defaultAnswer;
  if (!listAnswers_.empty()) {
    answer = listAnswers_.front();
    listAnswers_.pop_front();
  }
  Record record{Kind::kStatusList, Text(message ? message : ""), 0, {}, {}, {}};
  record.statuses = list;
  record.firstButton = firstButton ? firstButton : "";
  record.secondButton = secondButton ? secondButton : "";
  record.defaultAnswer = defaultAnswer;
  record.answer = answer;
  AddLocked(std::move(record));
  return answer;
}

void HeadlessInstallerUI::CancelErrorSheet() {
  ScopedLock lock(mutex_);
  AddLocked(Record{Kind::kStatusListCancelled, {}, 0, {}, {}, {}});
}

void HeadlessInstallerUI::ScriptListAnswer(int32_t answer) {
  ScopedLock lock(mutex_);
  listAnswers_.push_back(answer);
}

void HeadlessInstallerUI::ScriptMediaAnswer(const char* answer) {
  ScopedLock lock(mutex_);
  // Null is queued as "", which RequestMedia returns as a cancel; it still uses up one request.
  mediaAnswers_.emplace_back(answer ? answer : "");
}

// Returns a copy made under the lock, so a caller can walk it while other threads go on recording.
Quorvane::STL::Vector<HeadlessInstallerUI::Record> HeadlessInstallerUI::Records() const {
  ScopedLock lock(mutex_);
  return records_;
}

Text HeadlessInstallerUI::Message() const {
  ScopedLock lock(mutex_);
  return message_;
}

float HeadlessInstallerUI::Fraction() const {
  ScopedLock lock(mutex_);
  return fraction_;
}

bool HeadlessInstallerUI::StopEnabled() const {
  ScopedLock lock(mutex_);
  return stopEnabled_;
}

void HeadlessInstallerUI::Clear() {
  ScopedLock lock(mutex_);
  records_.clear();
  mediaAnswers_.clear();
  listAnswers_.clear();
  message_.clear();
  fraction_ = 0;
  // The only place that enables stopping again after DisableStop.
  stopEnabled_ = true;
}

HeadlessInstallerUI& GetHeadlessInstallerUI() {
  // Created on the first call; the language makes that initialization thread-safe.
  static HeadlessInstallerUI recorder;
  return recorder;
}
