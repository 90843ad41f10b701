// Text of the documents the windows show, turned into the UTF-8 the drawing takes.
#pragma once

#include <cstdint>
#include <string>

namespace Platform::UI {

// The code point's UTF-8 bytes appended to out; NUL, a surrogate or a value past U+10FFFF, which
// no text may hold, becomes U+FFFD.
void AppendUtf8(std::string& out, uint32_t code);

}  // namespace Platform::UI
