// A request's path made ready for the system: '\' turned into '/'. The file system is taken to
// be case-insensitive: when a call fails because the path does not exist as spelled, each
// missing component is looked up without regard to ASCII case in its parent folder and the call
// is tried once more. Exact matches cost nothing extra; new names keep the given spelling. Where
// only the last name is missing, its folder's kept listing (FolderNames) answers.
#pragma once

#include <cerrno>

#include "File/PathBuffer.h"

namespace Quorvane::File {

class PosixPath {
 public:
  explicit PosixPath(const char* path);
  PosixPath(const PosixPath&) = delete;
  PosixPath& operator=(const PosixPath&) = delete;

  bool Valid() const { return valid_; }  // false for a null path
  const char* Given() const { return given_.CStr(); }
  // The spelling the last Try used: the given one, or the one found on disk (in which missing
  // trailing components keep their given spelling).
  const char* Actual() const { return useResolved_ ? resolved_.CStr() : given_.CStr(); }

  // call(path) returns a negative value and sets errno on failure. lstatOfPath: call is an lstat
  // of the path alone, so its ENOENT already tells that the last name is missing as spelled.
  template <typename Call>
  int Try(Call&& call, bool lstatOfPath = false) {
    int result = call(Actual());
    if (result >= 0 || useResolved_ || (errno != ENOENT && errno != ENOTDIR)) return result;
    const int saved = errno;
    if (!resolveTried_) {
      resolveTried_ = true;
      resolveDiffers_ = Resolve(lstatOfPath && saved == ENOENT);
    }
    if (!resolveDiffers_) {
      errno = saved;
      return result;
    }
    useResolved_ = true;
    return call(resolved_.CStr());
  }

 private:
  // Fills resolved_; true when it differs from the given spelling.
  bool Resolve(bool lastMissing);
  // The common case: every folder exists as spelled. False when it does not apply.
  bool ResolveLast(bool lastMissing, bool& differs);

  PathBuffer given_;
  PathBuffer resolved_;
  bool valid_;
  bool useResolved_ = false;
  bool resolveTried_ = false;
  bool resolveDiffers_ = false;
};

}  // namespace Quorvane::File
