// Hands a whole text to an expat parser as its final piece, through a parse buffer of the text's
// length and one more byte (which holds a terminating zero).
#pragma once

#include <expat.h>

#include <cstddef>

namespace Version {

// True when the text parsed; false also when it is too long for the parser's buffer.
bool ParseWholeText(XML_Parser parser, const char* text, size_t length);

}  // namespace Version
