// Points the registry emulation of this test process at a private data folder, before its first
// use, and stores folder values in it for tests of code that reads installed paths.
#pragma once

#include <string>

namespace QuorvaneTest {

// The private data folder (made at the first call, which must come before any registry access).
const std::string& RegistryDataRoot();
// Stores the folder as alias data under the key path and value name (hive 1 current user, 4 the
// machine-wide settings) and writes it to its preference file; true when stored.
bool RegisterFolder(const std::string& keyPath, const std::string& valueName, int hive, const std::string& folder);
// Drops every stored value and preference file.
void ClearRegistry();

}  // namespace QuorvaneTest
