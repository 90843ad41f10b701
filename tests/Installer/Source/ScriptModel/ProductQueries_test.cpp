#include "ScriptModel/ProductQueries.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/TempDir.h"

namespace {

// The registry's files of this process live in a private data folder, set before it first looks.
struct DataRoot {
  QuorvaneTest::TempDir dir;
  DataRoot() { setenv("XDG_DATA_HOME", dir.Path().c_str(), 1); }
};
DataRoot& Root() {
  static DataRoot root;
  return root;
}
const bool gRootReady = (Root(), true);

TEST(ProductQueries, SaveGameInstallPathStoresAndFlushesAliasData) {
  QuorvaneTest::TempDir game;
  ASSERT_TRUE(SaveGameInstallPath(game.Path().c_str()));
  // Flushed: the preference file is on disk and the value reads back from it.
  const std::string file = std::string(ZRegGetSharedFolder()) + "/Quorvane/com.quorvane.Korrath Realms.prefs";
  EXPECT_NE(QuorvaneTest::ReadWholeFile(file).find("@Local Machine\\Korrath Realms\\InstallPath\n"), std::string::npos);
  char path[1024] = "";
  ASSERT_TRUE(ZRegLoadAliasPath("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, path, sizeof path));
  EXPECT_EQ(std::string(path).find(game.Path()), 0u) << path;
  // A path that names nothing cannot become alias data: false, and the stored value stays.
  EXPECT_FALSE(SaveGameInstallPath((game.Path() + "/missing").c_str()));
  ASSERT_TRUE(ZRegLoadAliasPath("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, path, sizeof path));
  EXPECT_EQ(std::string(path).find(game.Path()), 0u) << path;
}

}  // namespace
