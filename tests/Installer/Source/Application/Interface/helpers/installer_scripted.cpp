// The installer program with its windows over no display, every dialog and sheet answered from a
// script of the scripted responder, for tests of whole runs that ask the user something:
//
//   installer_scripted <script file> <installer options...>
//
// Once the program has ended, prints one line per panel shown, then exits with its status:
//   shown <kind>|<title>|<texts, joined by "/">|<button clicked>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Application/InstallerProgram.h"
#include "Platform/UI/ScriptedResponder.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: installer_scripted SCRIPT [OPTIONS...]\n");
    return 64;
  }
  Platform::UI::ScriptedResponder responder;
  std::string error;
  std::ifstream file(argv[1]);
  std::stringstream script;
  script << file.rdbuf();
  if (!file || !responder.LoadScript(script.str(), &error)) {
    std::fprintf(stderr, "installer_scripted: %s\n", error.c_str());
    return 64;
  }
  std::vector<char*> arguments = {argv[0]};
  for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  InstallerProgramSettings settings;
  settings.responder = &responder;
  settings.resourceFolder = QV_SKIN_DIR;
  settings.pictureFolder = std::string(QV_SKIN_DIR) + "/Installer";
  const int status = RunInstallerProgram(static_cast<int>(arguments.size()) - 1, arguments.data(), settings);
  for (const Platform::UI::ShownPanel& panel : responder.Shown()) {
    std::string texts;
    for (const std::string& text : panel.texts) texts += (texts.empty() ? "" : "/") + text;
    std::printf("shown %s|%s|%s|%s\n", panel.kind.c_str(), panel.title.c_str(), texts.c_str(), panel.answer.c_str());
  }
  std::fflush(stdout);
  return status;
}
