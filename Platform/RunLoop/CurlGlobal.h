// libcurl's process-wide set-up, done once before the first handle is made.
#pragma once

namespace Platform {

void EnsureCurlGlobal();

}  // namespace Platform
