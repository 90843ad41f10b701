// The scripted responder answers panels in place of a user: for tests, and for hidden runs where
// nobody is there. Installed with Application::SetResponder, it sees every panel as it appears
// (a window run modally, a sheet, an alert, a file panel, a panel-kind window ordered front),
// records what was shown (title, texts, buttons; a PNG of it when a snapshot folder is set) and,
// a moment later inside the panel's own modal loop, answers it with the next answer of its
// script: it types the answer's text into the panel's first editable field and clicks the named
// button, as the user would. A panel that is still open after its answer (its button opened
// another dialog, or did not close it) gets the next answer of the script once it is in front
// again.
//
// Without a script answer the policy decides: PressDefault clicks the default button (the one
// with Return as key equivalent; else closes the panel as its close box would), and closes a
// panel that its answer left open, so a hidden run always gets the caller's default and never
// hangs; Wait leaves the panel to the test.
//
// Script text, one answer per line, "#" starts a comment:
//   button=<label> [text=<text>] [title=<part of the expected title>]
// Values with blanks go in double quotes. A label is a button's title, its identifier, "#<tag>",
// or one of "default" (the Return button), "cancel" (the Escape button), "close" (the close box).
// An answer whose title does not match the panel is recorded as an error and the policy's answer
// is given instead.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::UI {

class Window;

struct ResponderAnswer {
  std::string button;
  std::optional<std::string> text;
  std::string titleContains;
};

struct ShownButton {
  std::string label;  // title, else identifier, else "#<tag>"
  std::string keyEquivalent;
  bool enabled = true;
};

struct ShownPanel {
  int sequence = 0;         // 1 for the first panel shown
  std::string kind;         // "modal", "sheet", "panel", "alert", "open-panel", "save-panel"
  std::string title;
  std::vector<std::string> texts;  // the visible labels, fields and text views, in view order
  std::vector<ShownButton> buttons;
  std::string snapshot;     // the PNG file, when one was written
  std::string answer;       // the label clicked, "close", or "" when none was given
  std::string error;        // why the scripted answer could not be given
};

class ScriptedResponder {
 public:
  enum class Policy { PressDefault, Wait };

  ScriptedResponder() = default;
  ~ScriptedResponder();
  ScriptedResponder(const ScriptedResponder&) = delete;
  ScriptedResponder& operator=(const ScriptedResponder&) = delete;

  void Add(ResponderAnswer answer) { script_.push_back(std::move(answer)); }
  // False with a message naming the line for a line it cannot read; nothing is added then.
  bool LoadScript(std::string_view text, std::string* error);
  size_t Remaining() const { return script_.size() - next_; }
  void SetPolicy(Policy policy) { policy_ = policy; }
  // PNG files "<sequence>-<kind>.png" go there.
  void SetSnapshotFolder(std::string folder) { folder_ = std::move(folder); }

  const std::vector<ShownPanel>& Shown() const { return shown_; }
  // The record of the panel's latest showing, or null.
  const ShownPanel* Last() const { return shown_.empty() ? nullptr : &shown_.back(); }

  // Called by the layer when a panel appears (kind as in ShownPanel), or when one may be in front
  // again (null: whichever answered panel is in front now).
  void Presented(Window* window, const char* kind);
  void Resurfaced(Window* window);
  // Called when a panel is ordered out: one put away before it was answered (by the test, or by
  // its own code) is forgotten, so its next showing is answered afresh.
  void Hidden(Window* window);
  // Answers the panel now with the next answer or the policy's; false when there was none.
  bool AnswerNow(Window* window);

 private:
  struct Pending {
    Window* window;
    size_t record;
    bool answered;
  };
  void Post(Window* window, size_t record, bool scriptedOnly);
  void PostFollowUp(Window* window, size_t record);
  void FollowUp(Window* window, size_t record);
  // Closes a panel that cannot be answered; a modal one's session is ended with it.
  void Dismiss(Window* window);
  void Answer(Window* window, size_t record, bool scriptedOnly);
  ShownPanel Describe(Window* window, const char* kind) const;
  Pending* Find(Window* window);

  std::vector<ResponderAnswer> script_;
  size_t next_ = 0;
  Policy policy_ = Policy::PressDefault;
  std::string folder_;
  std::vector<ShownPanel> shown_;
  std::vector<Pending> pending_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // posted answers check it
};

}  // namespace Platform::UI
