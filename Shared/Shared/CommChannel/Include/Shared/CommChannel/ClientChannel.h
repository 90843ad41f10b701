// The channel in client mode, as both applications connect to the launcher.
#pragma once

#include "Shared/CommChannel/QVcc.h"

namespace CommChannel {

class CClientChannel final : public CCommChannel {
 public:
  explicit CClientChannel(const ChannelSettings& settings = ChannelSettings()) : CCommChannel(kModeClient, settings) {}
};

}  // namespace CommChannel
