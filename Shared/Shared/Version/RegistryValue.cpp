/*
 * Maps the key's kind to the user or machine hive and loads the folder stored there, emptying out
 * first so that another kind or a failed load leaves it empty.
 */
#include "Shared/Version/ComponentLocator.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

namespace Version {

bool ReadRegistryValue(const RegistryKey& key, Quorvane::STL::String& out) {
  out.clear();
  int hive = 0;
  if (key.kind == kRegistryKindUser) {
    hive = ZRegHiveCurrentUser;
  } else if (key.kind == kRegistryKindMachine) {
    hive = ZRegHiveLocalMachine;
  } else {
    return false;
  }
  char folder[1025];
  if (!ZRegLoadAliasPath(key.keyPath.c_str(), key.valueName.c_str(), hive, folder, sizeof folder)) return false;
  out = folder;
  return true;
}

}  // namespace Version
