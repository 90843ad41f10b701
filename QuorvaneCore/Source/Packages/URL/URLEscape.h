// Percent-escapes a URL text for the request line: bytes that may not stand in a URL become %XX;
// escapes already present ("%" and two hex digits) are kept, a lone "%" is escaped.
#pragma once

#include <string>

namespace Quorvane::URL {

std::string EscapeURLText(const char* text);
// True for "http://host..." and "https://host..." (scheme in any case, host not empty).
bool IsHTTPURL(const std::string& url);

}  // namespace Quorvane::URL
