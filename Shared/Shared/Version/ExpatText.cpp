/*
 * Copies the text into expat's own buffer and parses it in one final step, so a document that is
 * cut off counts as a failure.
 */
#include "ExpatText.h"

#include <climits>
#include <cstring>

namespace Version {

bool ParseWholeText(XML_Parser parser, const char* text, size_t length) {
  // The limit keeps length + 1 within the range of int.
  if (parser == nullptr || text == nullptr || length >= static_cast<size_t>(INT_MAX)) return false;
  void* buffer = XML_GetBuffer(parser, static_cast<int>(length + 1));
  if (buffer == nullptr) return false;
  std::memcpy(buffer, text, length);
  static_cast<char*>(buffer)[length] = '\0';
  return XML_ParseBuffer(parser, static_cast<int>(length), XML_TRUE) == XML_STATUS_OK;
}

}  // namespace Version
