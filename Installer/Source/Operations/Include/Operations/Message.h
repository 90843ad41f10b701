// "flunk", "warn" and "log": a status stored when the script is read and handed back by the
// validating pass; the subclasses differ only in the level they give it.
#pragma once

#include "Operations/FileOperation.h"
#include "Operations/OperationCreate.h"
#include "ScriptModel/AttributeParser.h"

class Message : public FileOperation {
 public:
  InstallerStatus Validate() override;
  InstallerStatus Execute() override;
  // The "message" attribute: expanded through Symbols and stored at the class's level.
  virtual InstallerStatus SetMessage(const char* value) = 0;

  const InstallerStatus& StoredStatus() const { return status_; }

 protected:
  template <typename T>
  static InstallerStatus CreateMessage(T** out, AttributeList attributes) {
    return CreateWithAttributes(out, attributes, Table());
  }

  InstallerStatus status_;

 private:
  static const AttributeParser<Message>& Table();
};
