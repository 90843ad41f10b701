// Why a transfer failed: curl's code and its text.
#pragma once

#include <string>

namespace Platform {

struct URLError {
  int code = 0;  // a CURLcode
  std::string message;
};

}  // namespace Platform
