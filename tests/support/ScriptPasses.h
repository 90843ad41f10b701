// The application's run of a script through every pass, for tests, and the creation of single
// operations as the script reader does it. Use inside an InstallerTestRun.
#pragma once

#include <vector>

#include "Operations/FileOperationList.h"
#include "Sample/ScriptPasses.h"

namespace QuorvaneTest {

using QuorvaneSample::RunList;
using QuorvaneSample::RunScript;
using QuorvaneSample::ScriptRun;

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
