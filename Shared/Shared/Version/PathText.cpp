/*
 * Measures both texts, null counting as empty, before joining them in a fixed buffer.
 */
#include "PathText.h"

#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"

namespace Version {

bool JoinPathText(const char* dir, const char* name, Quorvane::STL::String& out) {
  out.clear();
  const size_t dirLength = Quorvane::String::Length(dir ? dir : "");
  const size_t nameLength = Quorvane::String::Length(name ? name : "");
  // The 2 leaves room for the separator and the ending zero, so 1023 characters fit and 1024 do
  // not.
  if (dirLength + nameLength + 2 > kPathCapacity) return false;
  char buffer[kPathCapacity];
  Quorvane::String::JoinPath(buffer, sizeof buffer, dir ? dir : "", name ? name : "");
  out = buffer;
  return true;
}

}  // namespace Version
