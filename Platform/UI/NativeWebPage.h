// A page of the window system's HTML engine shown over a web view's place in its window. The back
// end makes one for a web view in a real window (none when headless or when the engine cannot be
// loaded), keeps it over the view's place and shows it only while the view is shown; what the
// page does comes back through the client, from the run loop.
#pragma once

#include <string>

namespace Platform::UI {

class WebPageClient {
 public:
  virtual ~WebPageClient() = default;
  virtual void PageCommitted(const std::string& url) = 0;
  virtual void PageFinished(const std::string& url) = 0;
  // A link followed in the page: true lets the page go there.
  virtual bool PageShouldNavigate(const std::string& url) = 0;
  // A link that asks for a new window; the page itself does not move.
  virtual void PageWantsNewWindow(const std::string& url) = 0;
};

class NativeWebPage {
 public:
  virtual ~NativeWebPage() = default;
  virtual void Load(const std::string& url) = 0;
  virtual void ScrollToTop() = 0;
  virtual void ScrollBy(double dy) = 0;
  // 0 at the top, 1 at the end (and when the page fits); the last figure the page reported.
  virtual double VerticalScrollPosition() const = 0;
};

}  // namespace Platform::UI
