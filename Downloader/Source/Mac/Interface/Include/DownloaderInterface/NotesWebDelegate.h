// The release-notes pane's web delegate: it notes that a page was committed, and a link that asks
// for a new window opens in the user's browser instead, with nothing loaded in the pane.
#pragma once

#include <string>

#include "Platform/UI/WebView.h"

namespace DownloaderInterface {

class NotesWebDelegate : public Platform::UI::WebViewDelegate {
 public:
  void WebViewDidCommitLoad(Platform::UI::WebView& view, const std::string& url) override;
  void WebViewNewWindowRequested(Platform::UI::WebView& view, const std::string& url) override;
  bool Committed() const { return committed_; }

 private:
  bool committed_ = false;
};

}  // namespace DownloaderInterface
