// An input event: the mouse, the keyboard, the scroll wheel, or a request to close a window.
// Both back ends turn what the user does into these; tests and the scripted responder make them
// with the constructors below and hand them to Application::PostEvent, so a test drives a window
// exactly as a user would.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/UI/Geometry.h"

namespace Platform::UI {

class Window;

enum class EventType : uint8_t {
  MouseDown,
  MouseUp,
  MouseDragged,  // moved with the button held
  MouseMoved,
  MouseEntered,  // made by the window for its tracking rectangles
  MouseExited,
  KeyDown,
  KeyUp,
  ScrollWheel,
  CloseRequest,  // the window's close box
};

// Masks for Application::NextEvent.
inline constexpr uint32_t EventMask(EventType type) { return 1u << static_cast<unsigned>(type); }
inline constexpr uint32_t kAnyEventMask = ~0u;

enum Modifier : uint32_t {
  kModifierShift = 1,
  kModifierControl = 2,
  kModifierAlt = 4,
  kModifierCommand = 8,
};

// Characters of special keys, as key events carry them and key equivalents name them.
inline constexpr const char* kKeyReturn = "\r";
inline constexpr const char* kKeyEscape = "\x1b";
inline constexpr const char* kKeyTab = "\t";
inline constexpr const char* kKeyBackspace = "\x7f";
// Keys that type nothing are characters of the private-use area, from U+E010 on.
inline constexpr const char* kKeyUp = "\xee\x80\x90";
inline constexpr const char* kKeyDown = "\xee\x80\x91";
inline constexpr const char* kKeyLeft = "\xee\x80\x92";
inline constexpr const char* kKeyRight = "\xee\x80\x93";
inline constexpr const char* kSpecialKeyPrefix = "\xee\x80";

struct Event {
  EventType type = EventType::MouseMoved;
  // The window the event is for; null means the key window (for keys) or the window under the
  // mouse is not known. Location is in the window's coordinates.
  Window* window = nullptr;
  Point location;
  uint32_t modifiers = 0;
  int clickCount = 1;
  std::string characters;  // key events: the text the key types, or a kKey... value
  double deltaY = 0;       // scroll wheel: lines, positive upwards
  int trackingTag = 0;     // entered and exited: the tracking rectangle

  static Event Mouse(EventType type, Window* window, Point location, uint32_t modifiers = 0) {
    Event event;
    event.type = type;
    event.window = window;
    event.location = location;
    event.modifiers = modifiers;
    return event;
  }
  static Event Key(EventType type, Window* window, std::string characters, uint32_t modifiers = 0) {
    Event event;
    event.type = type;
    event.window = window;
    event.characters = std::move(characters);
    event.modifiers = modifiers;
    return event;
  }
  static Event Scroll(Window* window, Point location, double lines) {
    Event event = Mouse(EventType::ScrollWheel, window, location);
    event.deltaY = lines;
    return event;
  }
  static Event Close(Window* window) {
    Event event;
    event.type = EventType::CloseRequest;
    event.window = window;
    return event;
  }
};

}  // namespace Platform::UI
