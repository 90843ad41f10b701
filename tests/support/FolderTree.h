// What a folder holds, as a map from relative path to contents, for comparing a game folder
// before and after a run: every loose file's bytes, and every archive (".vkr") by its entries
// ("<archive>|<entry>") with their bytes, a deletion marker as "<deleted>". Differences says what
// differs between two such maps, for messages.
#pragma once

#include <map>
#include <string>

namespace QuorvaneTest {

using FolderTree = std::map<std::string, std::string>;

struct FolderTreeReading {
  bool slashedEntryNames = false;  // archive entry names in "/" form rather than as stored
  bool linksByTarget = false;      // a link as "<link target>" rather than what it leads to
  std::string leftOut;             // paths holding this text are left out (empty: none)
};

// Empty when the root does not exist.
FolderTree ReadFolderTree(const std::string& root, const FolderTreeReading& how = {});
std::string FolderTreeDifferences(const FolderTree& got, const FolderTree& wanted);

}  // namespace QuorvaneTest
