/*
 * Asks for one path to open or save and leaves it in chosen_. Without a responder the back end's
 * file chooser is tried and its answer returned as it is. Otherwise a small modal window is built
 * around a text field, and RunModal holds the call until the panel is answered. The confirming
 * button passes the typed text through Accept, which checks it against the panel's settings and
 * returns either the path to use or an empty string; an empty one keeps the panel open.
 */
#include "Platform/UI/FilePanel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "Backend.h"
#include "InterfaceThread.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"

namespace Platform::UI {

struct FilePanelAccess {
  static Backend* BackendOf(Application& app);
};

namespace {

// An empty path stays empty, which Accept refuses. With "/home/u" as working directory, "a.txt"
// becomes "/home/u/a.txt"; dots are not collapsed here.
std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// Accept needs this before ParentOf: "/a/b/" would otherwise have "/a/b" as its parent instead of
// "/a". A lone "/" is kept.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// stat follows links, so a link to a directory counts as one. A failed stat gives false.
bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// "/a/b" gives "/a"; "/a" gives "/", since cutting at slash 0 would leave nothing.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// What the user typed, as the caller wants it: absolute, links resolved where it exists, and
// only of a kind the panel may choose. Empty when the panel must not accept it.
std::string Accept(const std::string& typed, FilePanel::Kind kind, bool files, bool directories, bool create,
                   const std::string& requiredType) {
  std::string path = WithoutTrailingSlash(Absolute(typed));
  if (path.empty()) return {};
  if (kind == FilePanel::Kind::Save) {
    if (!requiredType.empty()) {
      const std::string suffix = "." + requiredType;
      // The comparison is case-sensitive: with type "txt", "/a/b.TXT" becomes "/a/b.TXT.txt".
      if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        path += suffix;
      }
    }
    return IsDirectory(ParentOf(path)) && !IsDirectory(path) ? path : std::string();
  }
  if (!Exists(path)) {
    // A new folder may be named when the panel may create folders, inside one that exists.
    return directories && create && IsDirectory(ParentOf(path)) ? path : std::string();
  }
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
  // Tested after the links are resolved. Whatever is not a directory counts as a file.
  const bool directory = IsDirectory(path);
  return (directory && directories) || (!directory && files) ? path : std::string();
}

}  // namespace

Backend* FilePanelAccess::BackendOf(Application& app) { return &app.GetBackend(); }

int FilePanel::Run(const std::string& startFile) {
  QV_UI_THREAD("FilePanel::RunModal");
  // Cleared first so that a choice from an earlier run cannot outlast a cancel.
  chosen_.clear();
  Application& app = Application::Shared();
  if (app.Responder() == nullptr) {
    if (std::optional<int> answer = FilePanelAccess::BackendOf(app)->RunFileChooser(*this, startFile, &chosen_)) {
      return *answer;
    }
    return kFilePanelCancel;  // nobody to ask
  }

  // The layer's own panel, which the responder answers: its text is the path.
  constexpr double kWidth = 480, kHeight = 132;
  Window panel(Rect(0, 0, kWidth, kHeight), kWindowTitled, WindowKind::Panel);
  panel.SetTitle(title_.empty() ? (kind_ == Kind::Open ? "Open" : "Save") : title_);
  panel.Center();
  View* content = panel.ContentView();
  content->Add(std::make_unique<TextField>(Rect(20, 92, kWidth - 40, 20), message_.empty() ? prompt_ : message_));
  // Directory "/a/" and file "b.txt" give "/a/b.txt". A file name alone stays relative until
  // Accept makes it absolute.
  std::string start = directory_;
  if (!startFile.empty()) start = start.empty() ? startFile : WithoutTrailingSlash(start) + "/" + startFile;
  auto* field = content->Add(std::make_unique<TextField>(Rect(20, 60, kWidth - 40, 24), start));
  field->SetEditable(true);
  field->SetBezeled(true);
  field->SetWraps(false);
  field->SetIdentifier("path");
  panel.MakeFirstResponder(field);

  int result = kFilePanelCancel;
  auto* cancel = content->Add(std::make_unique<Button>(Rect(kWidth - 200, 16, 84, 26)));
  cancel->SetTitle("Cancel");
  cancel->SetKeyEquivalent(kKeyEscape);
  // Both actions capture locals by reference, which holds because RunModal returns before this
  // function's variables go away.
  cancel->SetAction([&](Control*) {
    panel.OrderOut();
    app.StopModal(kFilePanelCancel);
  });
  auto* ok = content->Add(std::make_unique<Button>(Rect(kWidth - 108, 16, 88, 26)));
  ok->SetTitle(prompt_.empty() ? (kind_ == Kind::Open ? "Open" : "Save") : prompt_);
  ok->SetIdentifier("ok");
  ok->SetKeyEquivalent(kKeyReturn);
  ok->SetAction([&](Control*) {
    const std::string path = Accept(field->StringValue(), kind_, chooseFiles_, chooseDirectories_,
                                    canCreateDirectories_, requiredType_);
    if (path.empty()) {
      app.Beep();  // not a path this panel may choose: it stays open
      return;
    }
    chosen_ = {path};
    panel.OrderOut();
    app.StopModal(kFilePanelOK);
  });
  // Announced before RunModal, which does not return until the modal run has ended.
  app.PanelPresented(&panel, kind_ == Kind::Open ? "open-panel" : "save-panel");
  result = app.RunModal(&panel);
  // Repeated for a run that ended by some way other than the two buttons.
  panel.OrderOut();
  if (result != kFilePanelOK) chosen_.clear();
  return result == kFilePanelOK ? kFilePanelOK : kFilePanelCancel;
}

}  // namespace Platform::UI
