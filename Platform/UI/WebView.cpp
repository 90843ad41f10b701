#include "Platform/UI/WebView.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "Backend.h"
#include "InterfaceThread.h"
#include "NativeWebPage.h"
#include "PageText.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Canvas.h"

namespace Platform::UI {

// What the engine's page does, handed to the view and its delegate.
class WebView::Client : public WebPageClient {
 public:
  explicit Client(WebView& view) : view_(view) {}
  // The view reports its own loads (LoadURL); the engine's come only for links followed.
  void PageCommitted(const std::string&) override {}
  void PageFinished(const std::string&) override {}
  bool PageShouldNavigate(const std::string& url) override {
    if (view_.delegate_ != nullptr && !view_.delegate_->WebViewShouldNavigate(view_, url)) return false;
    view_.url_ = url;
    view_.loaded_.push_back(url);
    return true;
  }
  void PageWantsNewWindow(const std::string& url) override { view_.RequestNewWindow(url); }

 private:
  WebView& view_;
};

WebView::WebView(const Rect& frame)
    : View(frame), alive_(std::make_shared<bool>(true)), client_(std::make_unique<Client>(*this)) {}

WebView::~WebView() {
  *alive_ = false;
  native_.reset();
}

void WebView::LoadURL(const std::string& url) {
  QV_UI_THREAD("WebView::LoadURL");
  url_ = url;
  loaded_.push_back(url);
  offset_ = 0;
  ReadPage();
  if (native_ != nullptr) {
    native_->Load(url);
  } else {
    StartEngine();
  }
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

void WebView::ReadPage() {
  text_ = AttributedString();
  const std::string file = FileOfURL(url_);
  if (file.empty()) return;
  struct stat info {};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxPageBytes) return;
  std::ifstream in(file, std::ios::binary);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text_ = ::Platform::UI::PageText(html, Font::System(12));
  if (!text_.Empty()) {
    const double width = std::max(1.0, Bounds().Width() - 2 * kMargin);
    documentHeight_ = text_.Measure(width, Font::System(12)).height + 2 * kMargin;
  }
}

// Only in a real window, once it has a URL: a program that shows no page never loads the engine.
void WebView::StartEngine() {
  if (native_ != nullptr || url_.empty() || GetWindow() == nullptr || !Application::IsInitialized()) return;
  native_ = Application::Shared().GetBackend().MakeWebPage(*this, *client_);
  if (native_ != nullptr) native_->Load(url_);
}

void WebView::ViewDidMoveToWindow() {
  native_.reset();
  StartEngine();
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

void WebView::ScrollToTop() {
  offset_ = 0;
  if (native_ != nullptr) native_->ScrollToTop();
  SetNeedsDisplay();
}

void WebView::ScrollBy(double dy) {
  offset_ = std::clamp(offset_ + dy, 0.0, std::max(0.0, documentHeight_ - Bounds().Height()));
  if (native_ != nullptr) native_->ScrollBy(dy);
  SetNeedsDisplay();
}

double WebView::VerticalScrollPosition() const {
  if (native_ != nullptr) return native_->VerticalScrollPosition();
  const double range = documentHeight_ - Bounds().Height();
  return range <= 0 ? 1.0 : std::clamp(offset_ / range, 0.0, 1.0);
}

void WebView::DrawRect(Canvas& canvas, const Rect& dirty) {
  canvas.FillRect(dirty, Color::White());
  if (text_.Empty()) return;
  // The document's top at the view's top, moved up by the scroll offset.
  const Rect bounds = Bounds();
  const double width = std::max(1.0, bounds.Width() - 2 * kMargin);
  const double height = std::max(documentHeight_, bounds.Height());
  const double top = IsFlipped() ? bounds.MinY() + kMargin - offset_ : bounds.MaxY() - kMargin + offset_;
  const Rect box(bounds.MinX() + kMargin, IsFlipped() ? top : top - height, width, height);
  canvas.Save();
  canvas.ClipToRect(bounds);
  TextOptions options;
  options.font = Font::System(12);
  canvas.DrawText(text_, box, options);
  canvas.Restore();
}

void WebView::ScrollWheel(const Event& event) { ScrollBy(-event.deltaY * 10); }

}  // namespace Platform::UI
