/*
 * Joins a script's path to a folder and refuses results that leave that folder. The relative part
 * is checked as text first, then a rooted result is canonicalised, while a result without a root
 * is kept as written. Output uses backslashes; error texts show forward slashes.
 */
#include "Operations/ScriptPath.h"

#include "ConflictManager/InstallerPaths.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

bool IsRooted(const STL::String& path) { return !path.empty() && (path[0] == '\\' || path[0] == '/'); }

// True when a ".." of the relative path would climb above its own start.
bool ClimbsOut(const STL::String& path) {
  // Depth counts the folders entered so far: "a\..\b" goes 1, 0, 1 and is accepted, while
  // "a\..\..\b" reaches -1 and climbs out. Empty parts and "." do not count.
  int depth = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == STL::String::npos) end = path.size();
    const STL::String part = path.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

InstallerStatus JoinScriptPath(const STL::String& folder, const STL::String& path, const char* caller,
                               STL::String& out) {
  // The result is cleared before the inputs are read, so out must not be the same string as folder
  // or path. It stays empty on an error.
  out.clear();
  const STL::String relative = ToBackslashes(path);
  // With an empty folder there is nothing to stay inside, so a rooted path is let through to the
  // later steps.
  if (!folder.empty() && (IsRooted(relative) || ClimbsOut(relative))) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Path \"%s\" must stay inside its folder. {ContactTechSupport} (%s)", ToForwardSlashes(path).c_str(), caller));
  }
  // No separator is added between the two, so the folder has to end in one: "\Game\" and "a/b"
  // give "\Game\a\b".
  const STL::String joined = folder + relative;
  if (!IsRooted(joined)) {
    // A relative result has no root to canonicalise against; it is used as written.
    if (ClimbsOut(joined)) {
      return InstallerStatus::Error(FormatLocalizedText(
          "Path \"%s\" must stay inside its folder. {ContactTechSupport} (%s)", ToForwardSlashes(path).c_str(), caller));
    }
    out = joined;
    return InstallerStatus();
  }
  if (!CanonicalizeScriptPath(joined, out)) {
    out.clear();
    return InstallerStatus::Error(FormatLocalizedText(
        "Path \"%s\" must stay inside its folder. {ContactTechSupport} (%s)", ToForwardSlashes(joined).c_str(), caller));
  }
  // Canonicalising drops a folder's trailing separator; joining relies on it.
  if (!joined.empty() && joined.back() == '\\' && (out.empty() || out.back() != '\\')) out += '\\';
  return InstallerStatus();
}
