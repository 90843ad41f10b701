/*
 * Orders C strings without regard to case, with null before every other string and equal to
 * itself.
 */
#include "Quorvane/Sys/CaseInsensitive.h"

#include <strings.h>

namespace Quorvane::STL {

bool CaseInsensitiveLess(const char* left, const char* right) {
  if (left == right) return false;
  if (left == nullptr) return true;
  if (right == nullptr) return false;
  return strcasecmp(left, right) < 0;
}

}  // namespace Quorvane::STL
