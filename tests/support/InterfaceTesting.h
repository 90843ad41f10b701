// For tests of the interface layer and the widget kit: the headless application of the test
// process, pixel probes on window pictures (window coordinates, origin at the lower-left corner,
// as the layer's), colour comparison with a tolerance, and user input posted as events.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "Platform/UI/Application.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Window.h"
#include "Shared/SkinHandling/VKRAdditions.h"

namespace QuorvaneTest {

inline Platform::UI::Application& HeadlessApp() {
  static const bool made = [] {
    std::string error;
    if (!Platform::UI::Application::Initialize(Platform::UI::BackendKind::Headless, &error)) {
      std::fprintf(stderr, "no headless application: %s\n", error.c_str());
      std::abort();
    }
    return true;
  }();
  (void)made;
  return Platform::UI::Application::Shared();
}

inline std::string Describe(const Platform::UI::Color& c) {
  char text[96];
  std::snprintf(text, sizeof text, "(%.3f, %.3f, %.3f, %.3f)", c.red, c.green, c.blue, c.alpha);
  return text;
}

inline bool Near(const Platform::UI::Color& a, const Platform::UI::Color& b, double tolerance = 0.06) {
  return std::fabs(a.red - b.red) <= tolerance && std::fabs(a.green - b.green) <= tolerance &&
         std::fabs(a.blue - b.blue) <= tolerance && std::fabs(a.alpha - b.alpha) <= tolerance;
}

// The picture's pixel at a point given with the origin at its lower-left corner.
inline Platform::UI::Color Probe(const Platform::UI::ImageRef& picture, double x, double y) {
  return picture->PixelAt(static_cast<int>(std::floor(x)), picture->PixelHeight() - 1 - static_cast<int>(std::floor(y)));
}

// A pixel of a picture of the open skin, its origin at the lower-left corner as the probes take it.
inline Platform::UI::Color SkinPixel(const std::string& name, int x, int y) {
  Platform::UI::ImageRef picture = VKRAdditions::imageNamed(name, true);
  EXPECT_TRUE(picture) << name;
  return picture ? Probe(picture, x, y) : Platform::UI::Color::Clear();
}

// The window written to a PNG file and read back, which the probes then look at; with
// QV_SCREENSHOT_DIR set the file stays there under the name given (for a person to look at).
inline Platform::UI::ImageRef Shot(Platform::UI::Window& window, const std::string& name) {
  const char* keep = std::getenv("QV_SCREENSHOT_DIR");
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = keep != nullptr && *keep != '\0'
                               ? std::string(keep) + "/" + name + ".png"
                               : std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qv-shot-" +
                                     std::to_string(getpid()) + "-" + name + ".png";
  EXPECT_TRUE(window.WritePNG(path)) << path;
  Platform::UI::ImageRef picture = Platform::UI::Image::FromFile(path);
  if (keep == nullptr || *keep == '\0') std::remove(path.c_str());
  EXPECT_TRUE(picture) << path;
  return picture;
}

#define EXPECT_COLOR_NEAR(actual, expected)                                                                     \
  do {                                                                                                         \
    const ::Platform::UI::Color qvActual = (actual), qvExpected = (expected);                                  \
    EXPECT_TRUE(::QuorvaneTest::Near(qvActual, qvExpected))                                                     \
        << "got " << ::QuorvaneTest::Describe(qvActual) << ", want " << ::QuorvaneTest::Describe(qvExpected); \
  } while (0)

inline void Post(const Platform::UI::Event& event) { HeadlessApp().PostEvent(event); }

inline void MoveTo(Platform::UI::Window& window, Platform::UI::Point at) {
  Post(Platform::UI::Event::Mouse(Platform::UI::EventType::MouseMoved, &window, at));
}

inline void Press(Platform::UI::Window& window, Platform::UI::Point at) {
  Post(Platform::UI::Event::Mouse(Platform::UI::EventType::MouseDown, &window, at));
}

inline void Release(Platform::UI::Window& window, Platform::UI::Point at) {
  Post(Platform::UI::Event::Mouse(Platform::UI::EventType::MouseUp, &window, at));
}

inline void Click(Platform::UI::Window& window, Platform::UI::Point at) {
  MoveTo(window, at);
  Press(window, at);
  Release(window, at);
}

inline void Type(Platform::UI::Window& window, const std::string& characters, uint32_t modifiers = 0) {
  Post(Platform::UI::Event::Key(Platform::UI::EventType::KeyDown, &window, characters, modifiers));
}

// Runs the main loop in the default mode for a while, whatever happens.
inline void RunFor(uint32_t ms) { Platform::RunLoop::Main().RunUntil([] { return false; }, ms); }

// Runs the loop until everything posted has been handled and drawn.
inline void Settle() { ASSERT_TRUE(HeadlessApp().RunUntilIdle(20000)); }

}  // namespace QuorvaneTest
