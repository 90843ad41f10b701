/*
 * Walks a printf format and records one letter for each argument it takes, so that two formats can
 * be compared by what they expect.
 */
#include "Settings/FormatSignature.h"

#include <cstring>

namespace Downloader {

// "%*d of %lld: %s" gives "iiqs", the '*' taking an int of its own. A null format succeeds with an
// empty signature; after a false return the signature may be partly filled.
bool FormatSignature(const char* format, Quorvane::STL::String* signature) {
  signature->clear();
  if (format == nullptr) return true;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;
    // Width and precision; a '*' takes an int argument.
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        if (*p != '.') break;
        ++p;
      }
      if (*p == '*') {
        signature->push_back('i');
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '$') return false;  // positional arguments
      }
    }
    int longs = 0;
    for (;; ++p) {
      if (*p == 'l') {
        ++longs;
      } else if (*p == 'q' || *p == 'j' || *p == 'z' || *p == 't') {
        // These sizes are 64-bit, the same as two 'l's. 'h' changes nothing, since smaller
        // integers are passed as int.
        longs = 2;
      } else if (*p != 'h') {
        break;
      }
    }
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      longs = 2;
      p += 3;
    }
    if (longs > 2) return false;
    switch (*p) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        signature->push_back(longs == 0 ? 'i' : 'q');  // long is 64-bit here, like long long
        break;
      case 'c':
        if (longs != 0) return false;
        signature->push_back('i');
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        signature->push_back('d');
        break;
      case 's':
        if (longs != 0) return false;
        signature->push_back('s');
        break;
      default:
        return false;  // %n, %p, unknown letters and the end of the text
    }
  }
  return true;
}

}  // namespace Downloader
