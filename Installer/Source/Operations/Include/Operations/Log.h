// "log": a line for the install log, written by the validating pass without a prefix.
#pragma once

#include "Operations/Message.h"

namespace Installer {

class Log : public Message {
 public:
  static InstallerStatus Create(Log** out, AttributeList attributes);
  InstallerStatus SetMessage(const char* value) override;
};

}  // namespace Installer
