// "warn": adds a warning in the validating pass.
#pragma once

#include "Operations/Message.h"

class Warn : public Message {
 public:
  static InstallerStatus Create(Warn** out, AttributeList attributes);
  InstallerStatus SetMessage(const char* value) override;
};
