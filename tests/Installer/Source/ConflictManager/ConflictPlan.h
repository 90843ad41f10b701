// A script-like plan for conflict-manager tests, shared by the tests and their child helper: a
// game folder laid out on disk, a few dozen planned files and folders over two passes, the
// registration, the execute pass's writes, and the tree a finished install leaves.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ConflictManager/ConflictManager.h"
#include "ScriptModel/InstallerStatus.h"

namespace ConflictPlanTest {

namespace fs = std::filesystem;

// Relative path to its content, "<dir>" for a folder, "-> target" for a symbolic link.
using Tree = std::map<std::string, std::string>;

inline Tree Snapshot(const std::string& root) {
  Tree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root).string();
    const auto status = fs::symlink_status(it->path());
    if (fs::is_symlink(status)) {
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[relative] = "<dir>";
    } else {
      std::ifstream input(it->path(), std::ios::binary);
      std::stringstream text;
      text << input.rdbuf();
      tree[relative] = text.str();
    }
  }
  return tree;
}

inline void Put(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

enum class Step { kAddFile, kAddFolder, kDeleteFile, kDeleteFolder };

struct Planned {
  int pass;
  Step step;
  std::string path;  // relative, "/" separators
  std::string data;  // what the execute pass writes into a file
};

// The folder before the install: files the plan replaces or deletes, and user files it never names.
inline void LayOut(const std::string& root) {
  for (int index = 0; index < 6; ++index) Put(root + "/Data/file" + std::to_string(index) + ".dat", "old data " + std::to_string(index));
  Put(root + "/Data/Old/a.txt", "old a");
  Put(root + "/Data/Old/Deep/b.txt", "old b");
  Put(root + "/Config/settings.ini", "old settings");
  Put(root + "/Config/stale.cfg", "stale");
  Put(root + "/Gone.bin", "gone");
  Put(root + "/Swap", "a file that becomes a folder");
  // Never named by the plan: must survive every run untouched.
  Put(root + "/Data/user notes.txt", "user's own notes");
  Put(root + "/Saves/slot1.sav", "user save");
  Put(root + "/Data/mine.temp", "a user file with a temporary-looking name");
  Put(root + "/Data/mine.Trash", "a user file with a trash-looking name");
}

inline std::vector<Planned> MakePlan() {
  std::vector<Planned> plan;
  for (int index = 0; index < 8; ++index) {
    plan.push_back({1, Step::kAddFile, "Data/new" + std::to_string(index) + ".dat", "new file " + std::to_string(index)});
  }
  for (int index = 0; index < 4; ++index) {
    plan.push_back({1, Step::kAddFile, "Data/file" + std::to_string(index) + ".dat", "replaced " + std::to_string(index)});
  }
  for (int index = 0; index < 6; ++index) {
    plan.push_back({1, Step::kAddFile, "New/Sub" + std::to_string(index % 2) + "/f" + std::to_string(index) + ".bin",
                    "nested " + std::to_string(index)});
  }
  plan.push_back({1, Step::kAddFolder, "New/Empty", ""});
  plan.push_back({1, Step::kDeleteFile, "Gone.bin", ""});
  plan.push_back({1, Step::kDeleteFolder, "Data/Old", ""});
  plan.push_back({1, Step::kDeleteFile, "Config/stale.cfg", ""});
  plan.push_back({1, Step::kAddFile, "Config/settings.ini", "new settings"});
  plan.push_back({1, Step::kDeleteFile, "Swap", ""});
  plan.push_back({1, Step::kAddFolder, "Swap", ""});
  plan.push_back({1, Step::kAddFile, "Swap/inside.txt", "inside the new folder"});
  // Pass 2 writes some again and adds more.
  plan.push_back({2, Step::kAddFile, "Data/new0.dat", "new file 0, second pass"});
  plan.push_back({2, Step::kAddFile, "Data/file4.dat", "replaced 4 in pass 2"});
  plan.push_back({2, Step::kAddFile, "Later/one.txt", "later one"});
  plan.push_back({2, Step::kAddFile, "Later/two.txt", "later two"});
  plan.push_back({2, Step::kDeleteFile, "Data/file5.dat", ""});
  return plan;
}

inline std::string Key(const std::string& root, const std::string& relative) {
  std::string text = root + "/" + relative;
  for (char& character : text) {
    if (character == '/') character = '\\';
  }
  return text;
}

// The tree a finished install leaves.
inline Tree Finished(Tree tree, const std::vector<Planned>& plan) {
  for (const Planned& item : plan) {
    switch (item.step) {
      case Step::kAddFile: {
        tree[item.path] = item.data;
        for (fs::path parent = fs::path(item.path).parent_path(); !parent.empty(); parent = parent.parent_path()) {
          tree[parent.string()] = "<dir>";
        }
        break;
      }
      case Step::kAddFolder:
        tree[item.path] = "<dir>";
        break;
      case Step::kDeleteFile:
        tree.erase(item.path);
        break;
      case Step::kDeleteFolder:
        for (auto it = tree.begin(); it != tree.end();) {
          it = it->first == item.path || it->first.rfind(item.path + "/", 0) == 0 ? tree.erase(it) : std::next(it);
        }
        break;
    }
  }
  return tree;
}

inline InstallerStatus Register(ConflictManager& manager, const std::string& root, const std::vector<Planned>& plan) {
  InstallerStatus worst;
  for (const Planned& item : plan) {
    const std::string key = Key(root, item.path);
    InstallerStatus status;
    switch (item.step) {
      case Step::kAddFile:
        status = manager.AddFile(item.pass, key.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false);
        break;
      case Step::kAddFolder:
        status = manager.AddFolder(item.pass, key.c_str(), DefaultUninstallInfo, ConflictResolution(ConflictResolution::kOverlayFolders),
                                   false, true);
        break;
      case Step::kDeleteFile:
        status = manager.DeleteFile(item.pass, key.c_str());
        break;
      case Step::kDeleteFolder:
        status = manager.DeleteFolder(item.pass, key.c_str());
        break;
    }
    worst.MergeWorse(status);
  }
  return worst;
}

// What the kill test's postflight writes over one installed file.
inline constexpr const char* kPostflightPath = "Config/settings.ini";
inline constexpr const char* kPostflightProduct = "settings the postflight wrote";

// The execute pass of one pass: every file planned in it gets its content at its working path.
inline bool Execute(ConflictManager& manager, const std::string& root, const std::vector<Planned>& plan, int pass) {
  for (const Planned& item : plan) {
    if (item.pass != pass || item.step != Step::kAddFile) continue;
    std::string working(manager.GetWorkingPath(pass, Key(root, item.path).c_str()).c_str());
    for (char& character : working) {
      if (character == '\\') character = '/';
    }
    std::ofstream output(working, std::ios::binary | std::ios::in | std::ios::trunc);
    if (!output) return false;
    output << item.data;
  }
  return true;
}

}  // namespace ConflictPlanTest
