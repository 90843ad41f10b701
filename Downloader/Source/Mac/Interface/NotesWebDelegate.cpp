/*
 * Notes when a web page has committed its load, and opens pages that ask for a new window through
 * the workspace.
 */
#include "DownloaderInterface/NotesWebDelegate.h"

#include "Platform/UI/Workspace.h"

namespace DownloaderInterface {

void NotesWebDelegate::WebViewDidCommitLoad(Platform::UI::WebView&, const std::string&) { committed_ = true; }

void NotesWebDelegate::WebViewNewWindowRequested(Platform::UI::WebView&, const std::string& url) {
  Platform::UI::Workspace::OpenURL(url);
}

}  // namespace DownloaderInterface
