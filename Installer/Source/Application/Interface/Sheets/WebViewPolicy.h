// The controller's delegate for the web views that name it (the release notes): every link is
// followed in place, and a link that asks for a new window opens in the user's browser instead.
#pragma once

#include <string>

#include "Platform/UI/WebView.h"

class WebViewPolicy : public Platform::UI::WebViewDelegate {
 public:
  bool WebViewShouldNavigate(Platform::UI::WebView&, const std::string&) override { return true; }
  void WebViewNewWindowRequested(Platform::UI::WebView& view, const std::string& url) override;
  void WebViewDidFinishLoad(Platform::UI::WebView& view, const std::string& url) override;

  // A page has finished loading in a view of this delegate.
  bool HasLoaded() const { return loaded_; }

  // The URL with "." and ".." path segments resolved and the scheme and host in lower case.
  static std::string Standardize(const std::string& url);

 private:
  bool loaded_ = false;
};
