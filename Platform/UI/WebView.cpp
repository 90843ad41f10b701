#include "Platform/UI/WebView.h"

#include <algorithm>

#include "InterfaceThread.h"
#include "Platform/RunLoop/RunLoop.h"

namespace Platform::UI {

WebView::WebView(const Rect& frame) : View(frame), alive_(std::make_shared<bool>(true)) {}

WebView::~WebView() { *alive_ = false; }

void WebView::LoadURL(const std::string& url) {
  QV_UI_THREAD("WebView::LoadURL");
  url_ = url;
  loaded_.push_back(url);
  offset_ = 0;
  const unsigned serial = ++loadSerial_;
  // Like a real view: the delegate hears of the load later, from the run loop, never from inside
  // the call that asked for it. A newer load supersedes an older one.
  std::weak_ptr<bool> alive = alive_;
  RunLoop::Main().Post([this, alive, serial, url] {
    if (alive.expired() || serial != loadSerial_) return;
    if (delegate_ != nullptr) delegate_->WebViewDidCommitLoad(*this, url);
    if (alive.expired() || serial != loadSerial_) return;
    if (delegate_ != nullptr) delegate_->WebViewDidFinishLoad(*this, url);
  });
  SetNeedsDisplay();
}

void WebView::Navigate(const std::string& url) {
  if (delegate_ == nullptr || delegate_->WebViewShouldNavigate(*this, url)) LoadURL(url);
}

void WebView::RequestNewWindow(const std::string& url) {
  if (delegate_ != nullptr) delegate_->WebViewNewWindowRequested(*this, url);
}

void WebView::SetDocumentHeight(double height) {
  documentHeight_ = std::max(0.0, height);
  offset_ = std::min(offset_, std::max(0.0, documentHeight_ - Bounds().Height()));
}

void WebView::ScrollToTop() { offset_ = 0; }

void WebView::ScrollBy(double dy) {
  offset_ = std::clamp(offset_ + dy, 0.0, std::max(0.0, documentHeight_ - Bounds().Height()));
}

double WebView::VerticalScrollPosition() const {
  const double range = documentHeight_ - Bounds().Height();
  return range <= 0 ? 1.0 : std::clamp(offset_ / range, 0.0, 1.0);
}

void WebView::DrawRect(Canvas& canvas, const Rect& dirty) { canvas.FillRect(dirty, Color::White()); }

void WebView::ScrollWheel(const Event& event) { ScrollBy(-event.deltaY * 10); }

}  // namespace Platform::UI
