// The user interface of a run without one: every call is recorded as the progress sheet would
// have shown it, and media requests and status lists are answered from a script of answers. The installer calls
// reach it until the application registers its own handler; tests read what it recorded.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"
#include "ScriptModel/InstallerUI.h"

class HeadlessInstallerUI final : public InstallerUIHandler {
 public:
  enum class Kind { kProgressMessage, kProgress, kDisableStop, kMediaRequest, kStatusList, kStatusListCancelled };

  struct Record {
    Kind kind;
    // Progress message: the message shown. Media request: the answer given. Status list: its
    // message.
    Quorvane::STL::String text;
    float fraction = 0;  // progress
    // Media request: volume name, check file and medium name as asked.
    Quorvane::STL::String volumeName, checkFile, mediumName;
    // Status list: what it showed, its buttons (no second button: empty) and the answer given.
    InstallerStatusList statuses;
    Quorvane::STL::String firstButton, secondButton;
    int32_t defaultAnswer = 0, answer = 0;
  };

  // Oldest records are dropped beyond this, so a long process without a display stays bounded.
  static constexpr size_t kMostRecords = 10000;

  void SetProgressMessage(const char* text, const char* format, int32_t number) override;
  void UpdateProgress(float fraction, int32_t number, const char* text) override;
  void DisableStop() override;
  // Answers with the next scripted answer, or "" (cancelled) when none is left.
  Quorvane::STL::String RequestMedia(const char* volumeName, const char* checkFile, const char* mediumName) override;

  // Answers with the next scripted answer, or the default answer when none is left.
  int32_t ShowErrorList(const InstallerStatusList& list, const char* message, const char* firstButton,
                        const char* secondButton, int32_t defaultAnswer) override;
  // Nothing stays open here; the call is recorded.
  void CancelErrorSheet() override;

  // Queues the answer of a later media request: a folder, or "" for a cancel.
  void ScriptMediaAnswer(const char* answer);
  // Queues the answer of a later status list: 1 or 2.
  void ScriptListAnswer(int32_t answer);

  Quorvane::STL::Vector<Record> Records() const;
  // What the sheet shows now.
  Quorvane::STL::String Message() const;
  float Fraction() const;
  bool StopEnabled() const;
  // Forgets the records, the scripted answers and the shown state.
  void Clear();

 private:
  void AddLocked(Record record);

  // Guards every member. Leaf lock: the progress ranges call in with their own mutex held.
  mutable Quorvane::Thread::Mutex mutex_;
  Quorvane::STL::Vector<Record> records_;
  Quorvane::STL::Deque<Quorvane::STL::String> mediaAnswers_;
  Quorvane::STL::Deque<int32_t> listAnswers_;
  Quorvane::STL::String message_;
  float fraction_ = 0;
  bool stopEnabled_ = true;
};

// The process-wide recorder that stands in while no handler is registered.
HeadlessInstallerUI& GetHeadlessInstallerUI();
