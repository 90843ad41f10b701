// The C++ sources (".cpp" and ".h") below a folder of the tree, each with its text, for checks that
// read what the code says (the message keys it uses, for one).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace QuorvaneTest {

// Path and text of every source file below the folder, in no particular order.
std::vector<std::pair<std::string, std::string>> ReadSourceFiles(const std::string& folder);

}  // namespace QuorvaneTest
