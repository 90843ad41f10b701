/*
 * Hands out one function-local static, so concurrent first callers share a single construction.
 */
#include "StreamingHttpSettings.h"

namespace Quorvane::Streaming {

const StreamingHttpSettings& GetStreamingHttpSettings() {
  static const StreamingHttpSettings settings;
  return settings;
}

}  // namespace Quorvane::Streaming
