// Started by the Debug tests from a copy placed in a bundle or a plain folder.
//   debug_helper paths   prints the bundle path and the application folder, one per line
//   debug_helper assert  fails an assertion whose source path uses backslashes
#include <cstdio>
#include <cstring>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/System.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "paths") == 0) {
    char bundle[1024];
    char folder[1024];
    if (!Quorvane::System::GetBundlePath(bundle, sizeof bundle)) return 2;
    if (!Quorvane::System::GetApplicationDirectory(folder, sizeof folder)) return 3;
    std::printf("%s\n%s\n", bundle, folder);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "assert") == 0) {
    Quorvane::Debug::AssertFailed("count > 0", "no entries", "Source\\Vakra\\Open.cpp", 321);
    return 4;  // not reached: the handler aborts
  }
  return 1;
}
