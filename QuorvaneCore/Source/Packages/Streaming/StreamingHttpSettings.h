// The HTTP settings of streaming transfers, made on first use and only read afterwards.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Streaming {

struct StreamingHttpSettings {
  int32_t timeoutMs = 10000;
  bool synchronous = true;
  STL::String cookieName;
  STL::String cookieValue;
};

const StreamingHttpSettings& GetStreamingHttpSettings();

}  // namespace Quorvane::Streaming
