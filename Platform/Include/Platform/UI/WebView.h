// A web view that shows nothing: it records the URLs it is asked to load and tells its delegate
// that each load was committed and finished, in later passes of the run loop, as a real one
// would. Links that a page would open come in through Navigate and RequestNewWindow (tests call
// them), and the delegate decides. Its scroll position stands at the end, since there is no
// document, unless a document height is given.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/View.h"

namespace Platform::UI {

class WebView;

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual void WebViewDidCommitLoad(WebView&, const std::string& /*url*/) {}
  virtual void WebViewDidFinishLoad(WebView&, const std::string& /*url*/) {}
  // A link followed in the page: true lets it load in the view.
  virtual bool WebViewShouldNavigate(WebView&, const std::string& /*url*/) { return true; }
  // A link that asks for a new window; whatever the delegate does, the view loads nothing.
  virtual void WebViewNewWindowRequested(WebView&, const std::string& /*url*/) {}
};

class WebView : public View {
 public:
  explicit WebView(const Rect& frame = Rect());
  ~WebView() override;

  void SetDelegate(WebViewDelegate* delegate) { delegate_ = delegate; }
  WebViewDelegate* Delegate() const { return delegate_; }
  void LoadURL(const std::string& url);
  const std::string& URL() const { return url_; }
  const std::vector<std::string>& LoadedURLs() const { return loaded_; }
  void Navigate(const std::string& url);
  void RequestNewWindow(const std::string& url);

  // The height of the (imagined) document; 0, the default, fits the view.
  void SetDocumentHeight(double height);
  void ScrollToTop();
  void ScrollBy(double dy);  // positive: towards the end
  // 0 at the top, 1 at the end; 1 when the document fits.
  double VerticalScrollPosition() const;

  void DrawRect(Canvas& canvas, const Rect& dirty) override;
  void ScrollWheel(const Event& event) override;

 private:
  WebViewDelegate* delegate_ = nullptr;
  std::string url_;
  std::vector<std::string> loaded_;
  double documentHeight_ = 0;
  double offset_ = 0;
  unsigned loadSerial_ = 0;
  std::shared_ptr<bool> alive_;
};

}  // namespace Platform::UI
