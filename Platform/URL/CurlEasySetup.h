// Sets a curl easy handle up for one request: method, headers, body, idle time-outs, redirects
// (http and https only), no proxy for loopback, no content encoding, no cookie engine.
#pragma once

#include <curl/curl.h>

#include "Platform/URL/URLRequest.h"

namespace Platform {

// The header list to free with curl_slist_free_all after the transfer (may be null).
curl_slist* SetUpEasy(CURL* easy, const URLRequest& request);

}  // namespace Platform
