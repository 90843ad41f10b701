// A web view. In a real window the window system's HTML engine draws the page over the view's
// place; the view's own picture (what snapshots and windows without a display show) is the
// page's text with its paragraphs, read from the file a file URL names. The delegate hears that
// a load was committed and finished in later passes of the run loop, never from inside the call
// that asked for it. Links come in through Navigate and RequestNewWindow (the engine's link
// clicks, or tests), and the delegate decides.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/View.h"

namespace Platform::UI {

class WebView;
class NativeWebPage;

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
  // Pages larger than this are not read for their text.
  static constexpr size_t kMaxPageBytes = 4 << 20;

  explicit WebView(const Rect& frame = Rect());
  ~WebView() override;

  void SetDelegate(WebViewDelegate* delegate) { delegate_ = delegate; }
  WebViewDelegate* Delegate() const { return delegate_; }
  void LoadURL(const std::string& url);
  const std::string& URL() const { return url_; }
  const std::vector<std::string>& LoadedURLs() const { return loaded_; }
  void Navigate(const std::string& url);
  void RequestNewWindow(const std::string& url);
  // The text the view draws of its page (empty for a page that is not a readable local file).
  const AttributedString& PageText() const { return text_; }
  // True while the window system's HTML engine shows the page.
  bool ShownByEngine() const { return native_ != nullptr; }

  // The height of the document; the text of a page read sets it when it loads, 0 fits the view.
  void SetDocumentHeight(double height);
  void ScrollToTop();
  void ScrollBy(double dy);  // positive: towards the end
  // 0 at the top, 1 at the end; 1 when the document fits.
  double VerticalScrollPosition() const;

  void DrawRect(Canvas& canvas, const Rect& dirty) override;
  void ScrollWheel(const Event& event) override;
  void ViewDidMoveToWindow() override;

 private:
  class Client;
  static constexpr double kMargin = 8;

  void ReadPage();
  void StartEngine();

  WebViewDelegate* delegate_ = nullptr;
  std::string url_;
  std::vector<std::string> loaded_;
  AttributedString text_;
  double documentHeight_ = 0;
  double offset_ = 0;
  unsigned loadSerial_ = 0;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<Client> client_;
  std::unique_ptr<NativeWebPage> native_;
};

}  // namespace Platform::UI
