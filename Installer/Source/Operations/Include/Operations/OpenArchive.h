// "archive": opens one archive file from one of six origins, checks its signature when the script
// gives one, narrows it to a sub-folder view when asked and pushes it on one of the eight channel
// stacks of the installer state for the operations inside the block. Acts in the executing pass.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class OpenArchive : public FileOperation {
 public:
  static constexpr int32_t kOriginSource = 0;
  static constexpr int32_t kOriginTarget = 1;
  static constexpr int32_t kOriginInstaller = 2;
  static constexpr int32_t kOriginBundle = 3;
  static constexpr int32_t kOriginRoot = 4;

  static InstallerStatus Create(OpenArchive** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus Preload() override;
  InstallerStatus Execute() override;

  bool IsSignaturePending() const { return signaturePending_; }

 private:
  InstallerStatus SetOrigin(const char* value);
  InstallerStatus SetPath(const char* value);
  InstallerStatus SetChannel(const char* value);
  InstallerStatus SetSignature(const char* value);
  InstallerStatus SetView(const char* value);
  InstallerStatus SetOptional(const char* value);
  Quorvane::STL::String OriginFolder() const;

  Quorvane::STL::String path_;
  Quorvane::STL::String view_;
  int32_t origin_ = kOriginSource;
  uint32_t channel_ = 0;
  bool signaturePending_ = false;
  bool optional_ = false;
  Quorvane::STL::Vector<uint8_t> keyModulus_;
  Quorvane::STL::Vector<uint8_t> keyExponent_;
  Quorvane::STL::String digestText_;
};
