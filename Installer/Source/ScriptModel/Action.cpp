#include "ScriptModel/Action.h"

#include <new>

namespace {

std::shared_ptr<const Quorvane::STL::String> MakeText(const char* text, size_t length) {
  return std::allocate_shared<const Quorvane::STL::String>(Quorvane::Memory::AllocSTL<Quorvane::STL::String>(), text,
                                                           length);
}

}  // namespace

Action::Action() : code(Default().code), text_(Default().text_) {}

Action::Action(int32_t code, const char* text)
    : code(code), text_(MakeText(text ? text : "", text ? std::char_traits<char>::length(text) : 0)) {}

Action::Action(int32_t code, const Quorvane::STL::String& text) : code(code), text_(MakeText(text.data(), text.size())) {}

const Action& Action::Default() {
  // Built on first use, so globals of other files constructed earlier find it ready, and never
  // destroyed, so their destructors at exit still find it.
  alignas(Action) static unsigned char storage[sizeof(Action)];
  static const Action* instance = new (storage) Action(kNone, "");
  return *instance;
}
