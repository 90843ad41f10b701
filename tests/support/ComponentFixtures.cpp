/*
 * Builds component lists and property lists as XML text, lays out bundle folders around them, and
 * records assertions. The document builders pass each inserted string through Escape, so fixtures
 * may hold markup characters. The recorder swaps the process-wide assertion handler for one that
 * appends to a global list under a mutex.
 */
#include "support/ComponentFixtures.h"

#include <filesystem>
#include <mutex>

#include "Quorvane/Sys/Debug.h"
#include "support/TempDir.h"

namespace QuorvaneTest {
namespace {

std::mutex gAssertMutex;
std::vector<std::string> gAssertions;
Quorvane::Debug::AssertionHandler gPreviousHandler = nullptr;

void RecordAssertion(const char* expression, const char* message, const char*, int) {
  std::lock_guard<std::mutex> lock(gAssertMutex);
  // Either text may be null, which std::string cannot be built from, so null becomes empty: "x >
  // 0" without a message is kept as "x > 0|".
  gAssertions.push_back(std::string(expression ? expression : "") + "|" + (message ? message : ""));
}

// Works in one pass, so the ampersand of an entity just added is not escaped again: "a<b" becomes
// "a&lt;b".
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string ComponentListXml(const std::vector<ComponentEntry>& components) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<componentlist>\n";
  for (const ComponentEntry& c : components) {
    xml += "  <component>\n    <product>" + Escape(c.product) + "</product>\n    <name>" + Escape(c.name) +
           "</name>\n    <version>" + Escape(c.version) + "</version>\n  </component>\n";
  }
  return xml + "</componentlist>\n";
}

std::string InfoPlistXml(const std::vector<std::pair<std::string, std::string>>& strings) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : strings) {
    xml += "\t<key>" + Escape(key) + "</key>\n\t<string>" + Escape(value) + "</string>\n";
  }
  return xml + "</dict>\n</plist>\n";
}

void MakeBundle(const std::string& bundle, const std::vector<std::pair<std::string, std::string>>& strings) {
  std::filesystem::create_directories(bundle + "/Contents/Resources");
  if (!strings.empty()) WriteWholeFile(bundle + "/Contents/Info.plist", InfoPlistXml(strings));
}

void PutBundleComponentList(const std::string& bundle, const std::string& xml) {
  std::filesystem::create_directories(bundle + "/Contents/Resources");
  WriteWholeFile(bundle + "/Contents/Resources/QuorvaneComponent.xml", xml);
}

// The previous handler has a single global slot, so recorders must not overlap: a second one would
// save RecordAssertion there and the original would be lost.
AssertionRecorder::AssertionRecorder() {
  std::lock_guard<std::mutex> lock(gAssertMutex);
  gAssertions.clear();
  gPreviousHandler = Quorvane::Debug::GetAssertionHandler();
  Quorvane::Debug::SetAssertionHandler(&RecordAssertion);
}

AssertionRecorder::~AssertionRecorder() {
  Quorvane::Debug::SetAssertionHandler(gPreviousHandler);
}

// Refers to the shared list itself: Clear or a new recorder empties what the caller holds.
const std::vector<std::string>& AssertionRecorder::Seen() const { return gAssertions; }

void AssertionRecorder::Clear() {
  std::lock_guard<std::mutex> lock(gAssertMutex);
  gAssertions.clear();
}

}  // namespace QuorvaneTest
