// Asks the desktop to show a file selected in its folder, as a program with a real window would:
// prints "selected 1" or "selected 0" with the answer of the workspace, then ends.
#include <cstdio>
#include <string>

#include "Platform/UI/Application.h"
#include "Platform/UI/Workspace.h"

using namespace Platform::UI;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string error;
  if (!Application::Initialize(ChooseBackend(argc - 1, argv + 1), &error)) {
    std::printf("no display: %s\n", error.c_str());
    return 3;
  }
  std::printf("selected %d\n", Workspace::SelectFile(argv[1]) ? 1 : 0);
  std::fflush(stdout);
  return 0;
}
