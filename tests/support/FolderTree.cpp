/*
 * Reads a folder into a sorted map and compares two such maps. ReadFolderTree walks the folder and
 * hands each archive to ReadEntries, which adds a key for each entry to the same map. Folders and
 * archives get a marker in angle brackets as their value, so FolderTreeDifferences needs nothing
 * but key and value comparison.
 */
#include "support/FolderTree.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>

#include "Quorvane/Vakra/ZFile.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace QuorvaneTest {

namespace fs = std::filesystem;

namespace {

// Ignores case, and needs at least one character before the extension.
bool IsArchiveName(const std::string& path) {
  return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".vkr") == 0;
}

void ReadEntries(const std::string& path, const std::string& relative, bool slashed, FolderTree* tree) {
  const bool opened = WithArchive(path, 0, [&](Quorvane::Vakra::Archive* archive) {
    using namespace Quorvane::Vakra;
    ZFileEnumerator* names = nullptr;
    if (!ZFileOpenArchiveEnumerator(archive, nullptr,
                                    EnumerateFlag::kRecursive | EnumerateFlag::kFiles | EnumerateFlag::kDeleted,
                                    &names)) {
      return;
    }
    char name[1024];
    for (;;) {
      const uint32_t kind = ZFileEnumeratorNext(names, name, sizeof name);
      if (kind != kEnumerationFile && kind != kEnumerationDeleted) break;
      std::string key = name;
      // Only the key changes; the archive is still read by the stored name.
      if (slashed) std::replace(key.begin(), key.end(), '\\', '/');
      (*tree)[relative + "|" + key] = kind == kEnumerationDeleted ? "<deleted>" : ReadOrMissing(archive, name);
    }
    ZFileCloseEnumerator(names);
  });
  // Overwrites the archive marker that ReadFolderTree has just stored under this key.
  if (!opened) (*tree)[relative] = "<unreadable archive>";
}

}  // namespace

FolderTree ReadFolderTree(const std::string& root, const FolderTreeReading& how) {
  FolderTree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    // The walk still enters a folder that is left out, but the paths below it hold the same text
    // and are skipped too.
    if (!how.leftOut.empty() && relative.find(how.leftOut) != std::string::npos) continue;
    // Tested before is_directory, which follows links: without linksByTarget, a link to a folder
    // counts as a folder, and the walk does not enter it.
    if (how.linksByTarget && entry.is_symlink()) {
      tree[relative] = "<link " + fs::read_symlink(entry.path()).string() + ">";
    } else if (entry.is_directory()) {
      tree[relative] = "<folder>";
    } else if (!IsArchiveName(relative)) {
      tree[relative] = ReadWholeFile(entry.path().string());
    } else {
      tree[relative] = "<archive>";
      ReadEntries(entry.path().string(), relative, how.slashedEntryNames, &tree);
    }
  }
  return tree;
}

// Empty when the trees are equal. The sizes are only a hint and can be the same where contents
// differ.
std::string FolderTreeDifferences(const FolderTree& got, const FolderTree& wanted) {
  std::string text;
  for (const auto& [key, value] : wanted) {
    const auto found = got.find(key);
    if (found == got.end()) {
      text += "  missing: " + key + "\n";
    } else if (found->second != value) {
      text += "  differs: " + key + " (" + std::to_string(found->second.size()) + " bytes, wanted " +
              std::to_string(value.size()) + ")\n";
    }
  }
  for (const auto& [key, value] : got) {
    if (wanted.count(key) == 0) text += "  extra: " + key + "\n";
  }
  return text;
}

}  // namespace QuorvaneTest
