// Choosing files and folders. With a display and no scripted responder the window system's own
// file chooser asks the user; otherwise the layer's own small panel (a path field with OK and
// Cancel) is run modally, which the scripted responder answers: its text is the path. Headless
// without a responder there is nobody to ask, and the panel answers Cancel at once.
#pragma once

#include <string>
#include <vector>

namespace Platform::UI {

inline constexpr int kFilePanelCancel = 0;
inline constexpr int kFilePanelOK = 1;

class FilePanel {
 public:
  enum class Kind : unsigned char { Open, Save };
  virtual ~FilePanel() = default;

  void SetTitle(std::string title) { title_ = std::move(title); }
  void SetPrompt(std::string prompt) { prompt_ = std::move(prompt); }
  void SetMessage(std::string message) { message_ = std::move(message); }
  void SetDirectory(std::string directory) { directory_ = std::move(directory); }
  void SetCanCreateDirectories(bool can) { canCreateDirectories_ = can; }
  const std::string& Title() const { return title_; }
  const std::string& Prompt() const { return prompt_; }
  const std::string& Message() const { return message_; }
  const std::string& Directory() const { return directory_; }
  bool CanCreateDirectories() const { return canCreateDirectories_; }
  Kind GetKind() const { return kind_; }

  // The chosen paths after kFilePanelOK (absolute, without a trailing "/").
  const std::vector<std::string>& Filenames() const { return chosen_; }
  std::string Filename() const { return chosen_.empty() ? std::string() : chosen_.front(); }

 protected:
  explicit FilePanel(Kind kind) : kind_(kind) {}
  int Run(const std::string& startFile);

  bool chooseFiles_ = true;
  bool chooseDirectories_ = false;
  bool multiple_ = false;
  std::string requiredType_;

 private:
  Kind kind_;
  std::string title_;
  std::string prompt_;
  std::string message_;
  std::string directory_;
  bool canCreateDirectories_ = false;
  std::vector<std::string> chosen_;
};

class OpenPanel : public FilePanel {
 public:
  OpenPanel() : FilePanel(Kind::Open) {}
  void SetCanChooseFiles(bool can) { chooseFiles_ = can; }
  void SetCanChooseDirectories(bool can) { chooseDirectories_ = can; }
  void SetAllowsMultipleSelection(bool allows) { multiple_ = allows; }
  // Links are always resolved to what they point at.
  void SetResolvesAliases(bool) {}
  bool CanChooseFiles() const { return chooseFiles_; }
  bool CanChooseDirectories() const { return chooseDirectories_; }
  int RunModal() { return Run(""); }
};

class SavePanel : public FilePanel {
 public:
  SavePanel() : FilePanel(Kind::Save) {}
  // The extension (without the dot) the chosen name must end in; it is added when missing.
  void SetRequiredFileType(std::string extension) { requiredType_ = std::move(extension); }
  void SetExtensionHidden(bool hidden) { extensionHidden_ = hidden; }
  bool IsExtensionHidden() const { return extensionHidden_; }
  // Starts in the directory with the file name filled in.
  int RunModal(const std::string& directory, const std::string& file) {
    if (!directory.empty()) SetDirectory(directory);
    return Run(file);
  }

 private:
  bool extensionHidden_ = false;
};

}  // namespace Platform::UI
