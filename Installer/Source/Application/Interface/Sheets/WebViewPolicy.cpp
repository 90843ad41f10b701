/*
 * Sends links that ask for a new window to the user's browser and notes when a page has loaded.
 * Standardize splits an address into its head, path and rest, lower-cases the first, resolves the
 * second and passes the query and fragment on unchanged.
 */
#include "Sheets/WebViewPolicy.h"

#include <cctype>
#include <vector>

#include "Platform/UI/Workspace.h"

void WebViewPolicy::WebViewNewWindowRequested(Platform::UI::WebView&, const std::string& url) {
  Platform::UI::Workspace::OpenURL(Standardize(url));
}

void WebViewPolicy::WebViewDidFinishLoad(Platform::UI::WebView&, const std::string&) { loaded_ = true; }

std::string WebViewPolicy::Standardize(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  // Text without "://", such as a mail link, comes back as it is.
  if (schemeEnd == std::string::npos) return url;
  const size_t authorityStart = schemeEnd + 3;
  const size_t pathStart = url.find_first_of("/?#", authorityStart);
  std::string head = url.substr(0, pathStart == std::string::npos ? url.size() : pathStart);
  // The scheme and the host name are case-insensitive; user information keeps its case.
  const size_t at = head.find('@', authorityStart);
  for (size_t i = 0; i < head.size(); ++i) {
    // When there is an "@", only what follows it in the head is lowered, besides the scheme.
    if (i < schemeEnd || (i >= authorityStart && (at == std::string::npos || i > at))) {
      head[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(head[i])));
    }
  }
  if (pathStart == std::string::npos) return head;
  const size_t pathEnd = url.find_first_of("?#", pathStart);
  const std::string path = url.substr(pathStart, (pathEnd == std::string::npos ? url.size() : pathEnd) - pathStart);
  const std::string rest = pathEnd == std::string::npos ? std::string() : url.substr(pathEnd);
  std::vector<std::string> segments;
  size_t from = 1;  // after the leading "/" (an empty path stays empty)
  bool trailing = false;
  while (!path.empty() && from <= path.size()) {
    const size_t slash = path.find('/', from);
    const std::string segment = path.substr(from, (slash == std::string::npos ? path.size() : slash) - from);
    const bool last = slash == std::string::npos;
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped: "/../a" gives "/a", and "/a/./b/../c" gives
      // "/a/c".
      if (!segments.empty()) segments.pop_back();
      trailing = last;
    } else if (segment == ".") {
      trailing = last;
    } else {
      segments.push_back(segment);
      trailing = false;
    }
    if (last) break;
    from = slash + 1;
  }
  std::string joined;
  for (const std::string& segment : segments) joined += "/" + segment;
  // A dot segment at the end names a folder, so "/a/b/.." becomes "/a/" and not "/a".
  if (!path.empty() && (joined.empty() || trailing)) joined += "/";
  return head + joined + rest;
}
