// Runs of a script through the installer application's own passes, and the creation of single
// operations as the script reader does it. Use inside an InstallerTestRun.
#pragma once

#include <string>
#include <vector>

#include "Application/InstallPasses.h"
#include "Application/InstallerEngine.h"
#include "ConflictManager/ConflictManager.h"
#include "Operations/FileOperationList.h"

namespace QuorvaneTest {

// Each run starts with an empty conflict manager, as the application's reset between runs leaves
// it; its journal settings stay.
inline InstallRun RunList(FileOperationList& list) {
  GetConflictManager().Clear();
  return RunInstallPasses(GetInstallerEngine(), list);
}

inline InstallRun RunScript(FileOperationList& list, const std::string& script) {
  GetConflictManager().Clear();
  return RunInstallScript(GetInstallerEngine(), list, script.data(), script.size(), "script.xml");
}

// Creates an operation of class T from name and value pairs, as the script reader would, and
// appends it (also when its creation reported an error); returns the creation's status.
template <typename T>
InstallerStatus AppendOperation(FileOperationList& list, std::vector<const char*> attributes) {
  attributes.push_back(nullptr);
  T* operation = nullptr;
  InstallerStatus status = T::Create(&operation, attributes.data());
  list.Append(operation);
  return status;
}

}  // namespace QuorvaneTest
