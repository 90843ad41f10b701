// Where executables sit in application bundles: <name>.app/Contents/MacOS/<executable>.
#pragma once

#include <cstddef>

namespace Quorvane::System::Detail {

// The bundle that holds the executable, or the executable itself when it is not in a bundle.
// False when the result does not fit.
bool BundleOfExecutable(const char* executable, char* out, size_t size);

// The executable to start for a path that names a bundle folder (its Info.plist's
// CFBundleExecutable, else the file named like the bundle in Contents/MacOS) or an executable
// file. False when there is nothing to start.
bool ExecutableForLaunch(const char* path, char* out, size_t size);

}  // namespace Quorvane::System::Detail
