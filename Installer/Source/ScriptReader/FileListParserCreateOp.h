// The rule of FileListParser that creates one operation; the element table includes it for the
// operation classes it names.
#pragma once

#include "ScriptReader/FileListParser.h"
#include "Operations/FileOperationList.h"
#include "ScriptModel/LocalizedText.h"

template <typename T>
InstallerStatus FileListParser::CreateOp(AttributeList attributes) {
  if (IsSkipping()) return InstallerStatus();
  T* operation = nullptr;
  InstallerStatus status = T::Create(&operation, attributes);
  if (operation != nullptr) {
    // Without a list the read only checks the script: the operation is not kept.
    if (list_ != nullptr) {
      list_->Append(operation);
    } else {
      delete operation;
    }
  } else if (status.level <= InstallerStatus::kMessage) {
    status.Assign(InstallerStatus::Error(FormatLocalizedText(
        "Unknown XML parse error on line %u. {ContactTechSupport} (FileListParser::CreateOp)", CurrentLine())));
  }
  return status;
}
