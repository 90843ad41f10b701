// The HTML install log: the lines of one run, collected as the passes, operations and jobs report,
// written at the end of the run as a new entry at the top of the page that earlier runs left in the
// game folder. The page is framed by five fragments from the installer's interface data, or by
// built-in ones when those cannot be loaded.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"
#include "ScriptModel/InstallerStatus.h"

class InstallLog {
 public:
  // Finds an interface data file on disk: its path, "" when it cannot; a failure is merged into
  // the status. The application provides it (the data lookup).
  using TemplateLocator = Quorvane::STL::String (*)(const char* name, InstallerStatus& status);

  static constexpr uint32_t kLargestPage = 0x3FFFF;

  InstallLog();
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  // The install folder followed by the expansion of "{LogFileName}.html" in "/" form; empty when
  // the product data has no "LogFileName" (no log file is written then).
  static Quorvane::STL::String GetFileName();

  // Chooses the fragments on the first call (with the locator, else the built-in ones), then keeps
  // the previous page when it is framed by them and not too large; otherwise starts a new page.
  InstallerStatus Load(const char* path, TemplateLocator locator);
  // Appends the text XML-escaped, then CR LF. Safe from any thread.
  void Append(const char* text);
  // Non-empty texts only: "{Warning}: %s" for level 2, "{Error}: %s" for level 3, else plain.
  void AddStatus(const InstallerStatus& status);
  bool IsEmpty() const;
  // Writes the new entry with the run's title above the earlier entries, through a temporary file
  // beside the log and a rename, so a failed write leaves the previous log whole.
  // With keep, the page becomes what was written and the lines are dropped, so a later write
  // puts its entry above this one.
  InstallerStatus Write(const char* path, const char* title, bool keep = false);
  // Deletes the temporary files beside the log (of the log or of its staged copy) that runs no
  // longer running left when they were killed while writing it.
  static void RemoveStaleTemporaries(const char* path);
  // Drops the lines and the page; the fragments stay.
  void Clear();
  InstallerStatus ResetPage();

  Quorvane::STL::String Entries() const;

 private:
  void UseBuiltInFragments();

  // Guards entries_; the rest is used by one thread at a time (load, write and clear by the
  // controller or install thread). Leaf lock.
  mutable Quorvane::Thread::Mutex mutex_;
  Quorvane::STL::String entries_;
  bool templatesLoaded_ = false;
  Quorvane::STL::String page_;
  Quorvane::STL::String baseHeader_;
  Quorvane::STL::String entryStartToTitle_;
  Quorvane::STL::String entryTitleToContent_;
  Quorvane::STL::String entryContentToEnd_;
  Quorvane::STL::String baseFooter_;
};

// The one install log of the process.
InstallLog& GetInstallLog();
