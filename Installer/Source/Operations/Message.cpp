#include "Operations/Message.h"

InstallerStatus Message::Validate() { return status_; }

InstallerStatus Message::Execute() { return InstallerStatus(); }

const AttributeParser<Message>& Message::Table() {
  // The handler is virtual, so each subclass applies its own level.
  static const AttributeParser<Message> table{{"message", &Message::SetMessage}};
  return table;
}
