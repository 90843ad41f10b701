#include <cstring>
#include <string>

#include "ConflictManager/UninstallInfo.h"
#include "Operations/UninstallXMLUpdater.h"
#include "ScriptModel/TextUtilities.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

namespace {

using KeySet = ConflictManager::KeySet;

// The updater with what its document holds noted on the way: the root's name and which paths of
// its file and folder elements the caller asked about.
class NotingUpdater : public UninstallXMLUpdater {
 public:
  std::string root;
  KeySet watched;
  KeySet seenFiles;
  KeySet seenFolders;

 protected:
  InstallerStatus StartElement(const char* name, const char** attributes) override {
    if (root.empty()) root = name;
    const bool file = std::strcmp(name, "uninstall_file") == 0;
    if (file || std::strcmp(name, "uninstall_folder") == 0) {
      // The element's key, as the updater takes it: its first "path" or "product" attribute.
      for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        const bool path = std::strcmp(a[0], "path") == 0;
        if (!path && std::strcmp(a[0], "product") != 0) continue;
        const Quorvane::STL::String key = path ? ToBackslashes(a[1]) : Quorvane::STL::String(a[1]);
        if (watched.count(key) != 0) (file ? seenFiles : seenFolders).insert(key);
        break;
      }
    }
    return UninstallXMLUpdater::StartElement(name, attributes);
  }
};

const UninstallInfo kNormal(UninstallInfo::kNormal);
const UninstallInfo kDeferred(UninstallInfo::kDefer);
const UninstallInfo kSkipped(UninstallInfo::kSkip);
// Its message goes into an attribute: the characters XML escapes.
const UninstallInfo kRecursive = [] {
  UninstallInfo info(UninstallInfo::kRecursive);
  info.option_message = "Remove <Saved> & \"old\" files?";
  return info;
}();

void Expect(NotingUpdater& updater) {
  updater.installedFiles = {{"C:\\Korrath\\New.txt", &kNormal},
                            {"C:\\Korrath\\Data\\base.vkr", &kDeferred},
                            {"C:\\Korrath\\Temp.log", &kSkipped}};
  updater.deletedFiles = {"C:\\Korrath\\Old.txt", "C:\\Korrath\\Data\\old.vkr"};
  updater.installedFolders = {{"C:\\Korrath\\Screenshots", &kNormal}, {"C:\\Korrath\\Saved", &kRecursive}};
  updater.deletedFolders = {"C:\\Korrath\\Cache"};
  for (const auto& [key, info] : updater.installedFiles) updater.watched.insert(key);
  for (const auto& [key, info] : updater.installedFolders) updater.watched.insert(key);
  for (const Quorvane::STL::String& key : updater.deletedFiles) updater.watched.insert(key);
  for (const Quorvane::STL::String& key : updater.deletedFolders) updater.watched.insert(key);
}

// Reads the document and writes what the updater makes of it; the load's status.
InstallerStatus Update(NotingUpdater& updater, const std::string& from, const std::string& to) {
  InstallerStatus result = updater.LoadXMLFromFile(from.c_str());
  if (result.level >= InstallerStatus::kError) return result;
  result.MergeWorse(updater.InstallerFile::Create(to.c_str()));
  if (result.level <= InstallerStatus::kWarning) result.MergeWorse(updater.LineWriter::Close());
  return result;
}

}  // namespace

// The input as the uninstall data of an earlier installation, rewritten for this one. What the
// rewrite writes for real uninstall data reads again, holds every path this installation made,
// and none it deletes.
int UninstallXmlUpdate(const uint8_t* data, size_t size) {
  const std::string old = ScratchPath("Uninstall.xml");
  const std::string updated = ScratchPath("Uninstall.new.xml");
  QV_FUZZ_CHECK(WriteScratchFile(old, std::string_view(reinterpret_cast<const char*>(data), size)));
  NotingUpdater first;
  Expect(first);
  const InstallerStatus status = Update(first, old, updated);
  QV_FUZZ_CHECK(status.level <= InstallerStatus::kError && (status.level < InstallerStatus::kError || !status.text.empty()));
  if (status.level > InstallerStatus::kWarning || first.root != "uninstall") return 0;

  NotingUpdater second;
  second.watched = first.watched;
  const InstallerStatus again = second.LoadXMLFromFile(updated.c_str());
  QV_FUZZ_CHECK(again.level <= InstallerStatus::kWarning);
  QV_FUZZ_CHECK(second.root == "uninstall");
  for (const auto& key : first.deletedFiles) QV_FUZZ_CHECK(second.seenFiles.count(key) == 0);
  for (const auto& key : first.deletedFolders) QV_FUZZ_CHECK(second.seenFolders.count(key) == 0);
  // What the old data did not list is appended; what it listed (perhaps inside a deleted
  // element) is its own business.
  // A skipped one is not recorded.
  for (const auto& [key, info] : first.installedFiles) {
    if (first.seenFiles.count(key) == 0) QV_FUZZ_CHECK((second.seenFiles.count(key) != 0) == info->IsRecorded());
  }
  for (const auto& [key, info] : first.installedFolders) {
    if (first.seenFolders.count(key) == 0) QV_FUZZ_CHECK(second.seenFolders.count(key) != 0);
  }
  return 0;
}

}  // namespace QuorvaneFuzz
