// base, source and target and their end elements. Opening one stores a folder in the installer
// state's per-pass context; closing it empties that folder again (there is no stack: an inner
// block's end leaves the folder empty). Attributes come as the XML reader delivers them: name,
// value, name, value, ..., null.
#pragma once

#include <cstdint>

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"
#include "ScriptModel/InstallerStatus.h"

// The form the script reader's element table calls: the operation into *out, the status returned.
template <typename T>
InstallerStatus CreatePathOperation(T** out, AttributeList attributes) {
  InstallerStatus status;
  *out = T::Create(attributes, status);
  return status;
}

class OpenBasePath : public FileOperation {
 public:
  // "path", expanded through the symbol table; a missing path gives the empty base path.
  static OpenBasePath* Create(const char* const* attributes, InstallerStatus& status);
  static InstallerStatus Create(OpenBasePath** out, AttributeList attributes) { return CreatePathOperation(out, attributes); }
  InstallerStatus Validate() override { return InstallerStatus(); }
  InstallerStatus Preload() override;
  InstallerStatus Execute() override;

  Quorvane::STL::String path;
};

class CloseBasePath : public FileOperation {
 public:
  static CloseBasePath* Create(const char* const* attributes, InstallerStatus& status);
  static InstallerStatus Create(CloseBasePath** out, AttributeList attributes) { return CreatePathOperation(out, attributes); }
  InstallerStatus Validate() override { return InstallerStatus(); }
  InstallerStatus Preload() override;
  InstallerStatus Execute() override;
};

class OpenSourceOrTargetPath : public FileOperation {
 public:
  // The location words, case-sensitive; an unknown word leaves the location as it was.
  InstallerStatus SetLocation(const char* word);
  // The folder of the location, then SetPath.
  InstallerStatus InternalExecute();
  InstallerStatus Validate() override;
  InstallerStatus ConflictCheck() override { return InternalExecute(); }
  InstallerStatus Preflight() override { return InternalExecute(); }
  InstallerStatus Preload() override { return InternalExecute(); }
  InstallerStatus Execute() override { return InternalExecute(); }
  InstallerStatus Postflight() override { return InternalExecute(); }
  virtual void SetPath(const char* folder) = 0;

  int32_t location = 0;  // 0: none given; 1-9 the location words

 protected:
  // "location" and "destination", applied in document order.
  static InstallerStatus ParseAttributes(OpenSourceOrTargetPath& operation, const char* const* attributes);
};

class OpenSourcePath : public OpenSourceOrTargetPath {
 public:
  static OpenSourcePath* Create(const char* const* attributes, InstallerStatus& status);
  static InstallerStatus Create(OpenSourcePath** out, AttributeList attributes) { return CreatePathOperation(out, attributes); }
  void SetPath(const char* folder) override;
};

class OpenTargetPath : public OpenSourceOrTargetPath {
 public:
  static OpenTargetPath* Create(const char* const* attributes, InstallerStatus& status);
  static InstallerStatus Create(OpenTargetPath** out, AttributeList attributes) { return CreatePathOperation(out, attributes); }
  void SetPath(const char* folder) override;
};

class CloseSourceOrTargetPath : public FileOperation {
 public:
  InstallerStatus Validate() override { return ClearPath(); }
  InstallerStatus ConflictCheck() override { return ClearPath(); }
  InstallerStatus Preflight() override { return ClearPath(); }
  InstallerStatus Preload() override { return ClearPath(); }
  InstallerStatus Execute() override { return ClearPath(); }
  InstallerStatus Postflight() override { return ClearPath(); }
  virtual InstallerStatus ClearPath() = 0;
};

class CloseSourcePath : public CloseSourceOrTargetPath {
 public:
  static CloseSourcePath* Create(const char* const* attributes, InstallerStatus& status);
  static InstallerStatus Create(CloseSourcePath** out, AttributeList attributes) { return CreatePathOperation(out, attributes); }
  InstallerStatus ClearPath() override;
};

class CloseTargetPath : public CloseSourceOrTargetPath {
 public:
  static CloseTargetPath* Create(const char* const* attributes, InstallerStatus& status);
  static InstallerStatus Create(CloseTargetPath** out, AttributeList attributes) { return CreatePathOperation(out, attributes); }
  InstallerStatus ClearPath() override;
};
