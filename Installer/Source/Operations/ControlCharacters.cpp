/*
 * Looks for ASCII control bytes; the XML variant lets tab, carriage return and line feed pass.
 */
#include "Operations/ControlCharacters.h"

bool HasXMLControlCharacter(const Quorvane::STL::String& text) {
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7f) return true;
  }
  return false;
}

bool HasControlCharacter(const Quorvane::STL::String& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}
