/*
 * Answers panels from a script, as a user would. Presented records a panel in shown_ and pending_
 * and posts Answer to the main run loop; Answer takes the next script entry, fills in its text and
 * clicks its button, and FollowUp deals with a panel that is still up. A Pending ties a window to
 * its current record, and posted work whose record no longer matches is dropped. Clicks and text
 * changes can show further panels, which makes shown_ and pending_ grow: keep indexes across such
 * calls, not references.
 */
#include "Platform/UI/ScriptedResponder.h"

#include <algorithm>
#include <cstdio>

#include "InterfaceThread.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"

namespace Platform::UI {

namespace {

std::string TagLabel(int tag) {
  std::string label = "#";
  label += std::to_string(tag);
  return label;
}

// This is the name written to the record and one that a script may use. A button with neither
// title nor identifier and with tag 2 is "#2".
std::string LabelOf(const Button& button) {
  if (!button.Title().empty()) return button.Title();
  if (!button.Identifier().empty()) return button.Identifier();
  return TagLabel(button.Tag());
}

// Compares addresses without following the pointer, so it may be asked about a window that has
// been destroyed.
bool IsLive(Window* window) {
  const std::vector<Window*> windows = Application::Shared().Windows();
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

template <class F>
void Walk(View* view, const F& visit) {
  // A hidden view hides its whole subtree, so scripts cannot reach what a user could not see.
  if (view == nullptr || view->IsHidden()) return;
  visit(view);
  for (const auto& child : view->Subviews()) Walk(child.get(), visit);
}

// "default" and "cancel" go by key equivalent, not by title. With several matches the first in
// tree order wins, a parent before its children.
Button* FindButton(Window* window, const std::string& label) {
  Button* found = nullptr;
  Walk(window->ContentView(), [&](View* v) {
    auto* button = dynamic_cast<Button*>(v);
    if (button == nullptr || found != nullptr) return;
    const bool match = label == "default"  ? button->KeyEquivalent() == kKeyReturn
                       : label == "cancel" ? button->KeyEquivalent() == kKeyEscape
                                           : LabelOf(*button) == label || button->Identifier() == label ||
                                                 TagLabel(button->Tag()) == label;
    if (match) found = button;
  });
  return found;
}

TextField* FirstEditableField(Window* window) {
  TextField* found = nullptr;
  Walk(window->ContentView(), [&](View* v) {
    auto* field = dynamic_cast<TextField*>(v);
    if (found == nullptr && field != nullptr && field->IsEditable()) found = field;
  });
  return found;
}

// One token of a script line: key=value, the value bare or in double quotes.
bool NextToken(std::string_view& line, std::string* key, std::string* value) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty()) return false;
  const size_t equals = line.find('=');
  // A rest without '=' is taken whole as a key with an empty value. In "button=OK foo" the second
  // token is foo, which LoadScript rejects as an unknown key.
  if (equals == std::string_view::npos || equals == 0) {
    *key = std::string(line);
    value->clear();
    line = {};
    return true;
  }
  *key = std::string(line.substr(0, equals));
  line.remove_prefix(equals + 1);
  value->clear();
  if (!line.empty() && line.front() == '"') {
    line.remove_prefix(1);
    while (!line.empty() && line.front() != '"') {
      // A backslash makes the next character literal, so a quoted value can contain a double
      // quote.
      if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
      value->push_back(line.front());
      line.remove_prefix(1);
    }
    if (line.empty()) return false;  // an unterminated quote
    line.remove_prefix(1);
  } else {
    while (!line.empty() && line.front() != ' ' && line.front() != '\t') {
      value->push_back(line.front());
      line.remove_prefix(1);
    }
  }
  return true;
}

}  // namespace

// Posted calls hold a weak pointer to alive_ and return once it has expired, so they do not touch
// a destroyed responder. Another responder installed since then is left in place.
ScriptedResponder::~ScriptedResponder() {
  *alive_ = false;
  if (Application::IsInitialized() && Application::Shared().Responder() == this) Application::Shared().SetResponder(nullptr);
}

// All or nothing: answers collect in a local list and join script_ only when the whole text has
// been read. The line button="Save As" text=report title=Export means: expect a title containing
// Export, enter report, press Save As. Loading again adds to the end.
bool ScriptedResponder::LoadScript(std::string_view text, std::string* error) {
  std::vector<ResponderAnswer> answers;
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A "#" starts a comment only where a token could start (labels like "#2" stay).
    for (size_t at = 0; (at = line.find('#', at)) != std::string_view::npos; ++at) {
      if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') {
        line = line.substr(0, at);
        break;
      }
    }
    ResponderAnswer answer;
    std::string key, value;
    bool any = false;
    while (!line.empty()) {
      if (!NextToken(line, &key, &value)) {
        // NextToken fails both on trailing blanks and on an open quote, but only the quote has set
        // the key by then.
        if (key.empty()) break;
        if (error != nullptr) *error = "line " + std::to_string(number) + ": unterminated quote";
        return false;
      }
      any = true;
      if (key == "button") {
        answer.button = value;
      } else if (key == "text") {
        answer.text = value;
      } else if (key == "title") {
        answer.titleContains = value;
      } else {
        if (error != nullptr) *error = "line " + std::to_string(number) + ": unknown key \"" + key + "\"";
        return false;
      }
      // Without this, blanks after the last token would be reported as an unterminated quote.
      key.clear();
    }
    if (!any) continue;
    if (answer.button.empty()) {
      if (error != nullptr) *error = "line " + std::to_string(number) + ": an answer needs a button";
      return false;
    }
    answers.push_back(std::move(answer));
  }
  for (auto& answer : answers) script_.push_back(std::move(answer));
  return true;
}

// The pointer goes into pending_ and is good only until that list changes.
ScriptedResponder::Pending* ScriptedResponder::Find(Window* window) {
  for (Pending& p : pending_) {
    if (p.window == window) return &p;
  }
  return nullptr;
}

ShownPanel ScriptedResponder::Describe(Window* window, const char* kind) const {
  ShownPanel panel;
  panel.kind = kind;
  panel.title = window->Title();
  Walk(window->ContentView(), [&](View* v) {
    if (auto* button = dynamic_cast<Button*>(v)) {
      panel.buttons.push_back(ShownButton{LabelOf(*button), button->KeyEquivalent(), button->IsEnabled()});
    } else if (auto* field = dynamic_cast<TextField*>(v)) {
      if (!field->StringValue().empty()) panel.texts.push_back(field->StringValue());
    } else if (auto* text = dynamic_cast<TextView*>(v)) {
      if (!text->String().empty()) panel.texts.push_back(text->String());
    }
  });
  return panel;
}

void ScriptedResponder::Presented(Window* window, const char* kind) {
  QV_UI_THREAD("ScriptedResponder::Presented");
  if (window == nullptr) return;
  // Panels that went away leave no trace, so a new window at the same address starts afresh; one
  // presented just before it is shown keeps its place.
  std::erase_if(pending_, [](const Pending& p) { return !IsLive(p.window) || (p.answered && !p.window->IsVisible()); });
  if (Pending* p = Find(window); p != nullptr && !p->answered) return;  // one showing, one answer
  ShownPanel panel = Describe(window, kind);
  // Sequence numbers start at 1, one more than the record's index.
  panel.sequence = static_cast<int>(shown_.size()) + 1;
  shown_.push_back(std::move(panel));
  const size_t record = shown_.size() - 1;
  // An answered entry for this window is reused. Its new record makes a follow-up still queued for
  // the old one drop out.
  if (Pending* p = Find(window)) {
    *p = Pending{window, record, false};
  } else {
    pending_.push_back(Pending{window, record, false});
  }
  Post(window, record, false);
}

void ScriptedResponder::Resurfaced(Window* window) {
  QV_UI_THREAD("ScriptedResponder::Resurfaced");
  if (window == nullptr) {
    // The front-most answered panel that is in front again.
    for (Window* w : Application::Shared().Windows()) {
      if (Find(w) != nullptr && w->IsVisible() && !Application::Shared().IsWindowBlocked(w)) {
        window = w;
        break;
      }
    }
    if (window == nullptr) return;
  }
  Pending* p = Find(window);
  if (p == nullptr || !IsLive(window) || !window->IsVisible()) return;
  // An earlier Answer may have returned because the window was blocked, so it is posted again. If
  // both calls are still queued, the second finds the panel answered or its record replaced.
  if (!p->answered) {
    Post(window, p->record, false);
    return;
  }
  // An answered panel gets a new record only if the script has something left to say to it.
  if (Remaining() == 0) return;
  ShownPanel panel = Describe(window, "again");
  panel.sequence = static_cast<int>(shown_.size()) + 1;
  shown_.push_back(std::move(panel));
  *p = Pending{window, shown_.size() - 1, false};
  Post(window, p->record, true);
}

// Answered entries stay, because Resurfaced looks them up when the panel comes back to the front.
void ScriptedResponder::Hidden(Window* window) {
  std::erase_if(pending_, [window](const Pending& p) { return p.window == window && !p.answered; });
}

void ScriptedResponder::Post(Window* window, size_t record, bool scriptedOnly) {
  // Answered from the loop a moment later, inside the panel's own modal loop, as a user would.
  std::weak_ptr<bool> alive = alive_;
  RunLoop::Main().Post([this, alive, window, record, scriptedOnly] {
    if (alive.expired()) return;
    Answer(window, record, scriptedOnly);
  });
}

// Answers within the call and not from the loop. False means that no answer was recorded, for
// instance because the window is blocked or hidden, or because the script has run out under
// Policy::Wait.
bool ScriptedResponder::AnswerNow(Window* window) {
  QV_UI_THREAD("ScriptedResponder::AnswerNow");
  if (window == nullptr || !IsLive(window)) return false;
  Pending* p = Find(window);
  if (p == nullptr) {
    ShownPanel panel = Describe(window, "panel");
    panel.sequence = static_cast<int>(shown_.size()) + 1;
    shown_.push_back(std::move(panel));
    pending_.push_back(Pending{window, shown_.size() - 1, false});
    p = &pending_.back();
  }
  // Reset so that a panel can be answered a second time, and the old answer cleared so that the
  // result speaks for this call alone.
  p->answered = false;
  const size_t record = p->record;
  shown_[record].answer.clear();
  Answer(window, record, false);
  return !shown_[record].answer.empty();
}

void ScriptedResponder::Answer(Window* window, size_t record, bool scriptedOnly) {
  Pending* pending = Find(window);
  // Drops calls that came too late: the panel was hidden, has been answered, or has moved on to a
  // newer record.
  if (pending == nullptr || pending->record != record || pending->answered) return;
  if (!IsLive(window) || !window->IsVisible()) {
    std::erase_if(pending_, [&](const Pending& p) { return p.window == window; });
    return;
  }
  Application& app = Application::Shared();
  if (app.IsWindowBlocked(window)) return;  // another panel is in front; it comes back when that closes

  // What the user sees now, when deciding.
  ShownPanel& shown = shown_[record];
  ShownPanel now = Describe(window, shown.kind.c_str());
  shown.title = now.title;
  shown.texts = now.texts;
  shown.buttons = now.buttons;
  if (!folder_.empty()) {
    char name[64];
    // The third panel, of kind "again", is saved as "/003-again.png" under the folder.
    std::snprintf(name, sizeof name, "/%03d-%s.png", shown.sequence, shown.kind.c_str());
    const std::string path = folder_ + name;
    if (window->WritePNG(path)) shown.snapshot = path;
  }

  std::optional<ResponderAnswer> answer;
  if (Remaining() > 0) {
    // The entry is used up even if its title does not match. The mismatch is recorded as an error
    // and the panel is then treated as if the script had no answer for it.
    ResponderAnswer next = script_[next_++];
    if (!next.titleContains.empty() && shown.title.find(next.titleContains) == std::string::npos) {
      shown.error = "expected a panel titled with \"" + next.titleContains + "\"";
    } else {
      answer = std::move(next);
    }
  }
  if (!answer) {
    // The panel stays unanswered here, so a later call can still answer it.
    if (scriptedOnly || policy_ == Policy::Wait) return;
    answer = ResponderAnswer{"default", std::nullopt, ""};
  }
  // Set before the text and the click, since either may run a nested loop in which another queued
  // Answer for this record must find nothing to do.
  pending->answered = true;

  // The text's change callback may show panels of its own: from here on the record is found
  // again by its index.
  if (answer->text) {
    if (TextField* field = FirstEditableField(window)) {
      field->ReplaceTextAsUser(*answer->text);
    } else if (shown.error.empty()) {
      shown.error = "no field for the text";
    }
  }
  // A word of the script and not a label: it is handled before buttons are searched.
  if (answer->button == "close") {
    shown_[record].answer = "close";
    Dismiss(window);
    return;
  }
  Button* button = FindButton(window, answer->button);
  if (button == nullptr || !button->IsEnabled()) {
    // Never left hanging: a panel whose button cannot be pressed is closed as its close box would.
    if (shown_[record].error.empty()) shown_[record].error = "no enabled button \"" + answer->button + "\"";
    shown_[record].answer = "close";
    Dismiss(window);
    return;
  }
  // Noted before the click, which may close the panel and destroy the button.
  shown_[record].answer = LabelOf(*button);
  button->PerformClick();
  // Whatever the click opened has been answered and closed by now; if the panel is still up,
  // the loop looks at it again once everything the click posted has run.
  PostFollowUp(window, record);
}

void ScriptedResponder::PostFollowUp(Window* window, size_t record) {
  std::weak_ptr<bool> alive = alive_;
  RunLoop::Main().Post([this, alive, window, record] {
    if (!alive.expired()) FollowUp(window, record);
  });
}

void ScriptedResponder::FollowUp(Window* window, size_t record) {
  Pending* pending = Find(window);
  if (pending == nullptr || pending->record != record || !IsLive(window) || !window->IsVisible()) return;
  Application& app = Application::Shared();
  if (app.IsWindowBlocked(window)) return;  // a newer panel is in front; its end brings this back
  // With the entries button=Check and button=OK, Answer clicks Check; if the panel is still up,
  // this opens a new record and clicks OK. Passing true means that a title mismatch leaves the
  // panel open and does not press the default button.
  if (Remaining() > 0) {
    ShownPanel panel = Describe(window, "again");
    panel.sequence = static_cast<int>(shown_.size()) + 1;
    shown_.push_back(std::move(panel));
    *pending = Pending{window, shown_.size() - 1, false};
    Answer(window, shown_.size() - 1, true);
    return;
  }
  // Only PressDefault closes a panel that outlived its answer; under another policy it stays up.
  if (policy_ != Policy::PressDefault) return;
  if (shown_[record].error.empty()) shown_[record].error = "still open after its answer";
  Dismiss(window);
}

void ScriptedResponder::Dismiss(Window* window) {
  Application& app = Application::Shared();
  // Read before closing, because closing may end the session and bring an outer modal window
  // forward, whose session must not be aborted.
  const bool innermost = app.ModalWindow() == window;
  // As the close box would, asking the delegate; a panel without a close box is simply closed.
  if ((window->Style() & kWindowClosable) != 0) {
    window->PerformClose();
  } else {
    window->Close();
  }
  // A modal panel that will not close (or closed without ending its session) ends it now.
  if (innermost && app.ModalWindow() == window) {
    window->OrderOut();
    app.AbortModal();
  }
}

}  // namespace Platform::UI
