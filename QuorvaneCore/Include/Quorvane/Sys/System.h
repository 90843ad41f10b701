// Questions about the running process and the machine.
#pragma once

namespace Quorvane::System {

// The application bundle: "X.app" for an executable at X.app/Contents/MacOS/<name>, else the
// folder that holds the executable. False when out is null, size is not positive, or the path
// does not fit.
bool GetBundlePath(char* out, int size);
// The folder that holds the bundle, with its trailing '/'.
bool GetApplicationDirectory(char* out, int size);

}  // namespace Quorvane::System
