// Builders of component-version fixtures: bundles with an Info.plist property list and a
// component list in their resources, component-list documents, and a recorder of assertions.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace QuorvaneTest {

struct ComponentEntry {
  std::string product;
  std::string name;
  std::string version;
};

// A component list document in the format the installed components carry.
std::string ComponentListXml(const std::vector<ComponentEntry>& components);

// An XML property list whose root dictionary holds the string values, in order.
std::string InfoPlistXml(const std::vector<std::pair<std::string, std::string>>& strings);

// <bundle>/Contents/Info.plist with those strings (none written when the list is empty).
void MakeBundle(const std::string& bundle, const std::vector<std::pair<std::string, std::string>>& strings);
// <bundle>/Contents/Resources/QuorvaneComponent.xml with the text.
void PutBundleComponentList(const std::string& bundle, const std::string& xml);

// While alive, assertions are recorded here instead of aborting the test.
class AssertionRecorder {
 public:
  AssertionRecorder();
  ~AssertionRecorder();
  AssertionRecorder(const AssertionRecorder&) = delete;
  AssertionRecorder& operator=(const AssertionRecorder&) = delete;

  // "expression|message" of each assertion, in order.
  const std::vector<std::string>& Seen() const;
  void Clear();
};

}  // namespace QuorvaneTest
