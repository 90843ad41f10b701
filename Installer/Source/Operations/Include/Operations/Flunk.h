// "flunk": fails the installation with an error in the validating pass.
#pragma once

#include "Operations/Message.h"

class Flunk : public Message {
 public:
  static InstallerStatus Create(Flunk** out, AttributeList attributes);
  InstallerStatus SetMessage(const char* value) override;
};
