// The applications of this user that run now, as the workspace lists them: each process whose
// program lies in an application bundle ("X.app/Contents/MacOS/..."), with the bundle's
// identifier (CFBundleIdentifier of its Info.plist) and its process id.
#pragma once

#include <string>
#include <vector>

struct LaunchedApplication {
  std::string bundle;
  std::string identifier;
  int pid = 0;
};

std::vector<LaunchedApplication> LaunchedApplications();
// The identifier in an Info.plist's text; empty when there is none.
std::string BundleIdentifierOf(const std::string& infoPlist);
