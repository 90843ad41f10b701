/*
 * Resolves a path to its absolute form, then passes it through CopyWithSlashes into a second
 * buffer; a null path or a failed resolution gives an empty string.
 */
#include "Quorvane/Streaming/MakeAbsolutePath.h"

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"

namespace Quorvane::Streaming {

STL::String MakeAbsolutePath(const char* path) {
  char absolute[1024];
  if (path == nullptr || !File::GetAbsolutePath(path, absolute, sizeof absolute)) return STL::String();
  char slashed[1024];
  String::CopyWithSlashes(absolute, slashed, sizeof slashed);
  return STL::String(slashed);
}

}  // namespace Quorvane::Streaming
