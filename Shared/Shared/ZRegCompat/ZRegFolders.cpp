// Where the hives' preference files live: per-user folders (no shared, world-writable place).
#include <cstring>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

namespace {

char gSharedFolder[1024];
char gPreferencesFolder[1024];
Quorvane::Thread::OnceFlag gFoldersOnce;

// Fills both globals or neither: on an early return they keep their initial zeros and read as
// empty strings, which ZRegBuildPaths refuses.
void FindFolders(void*) {
  char shared[1024];
  if (!Quorvane::System::GetSharedDataFolder(shared, sizeof shared)) return;
  char preferences[1024];
  // A result of at least the buffer size means the path was cut, and a cut path would name a
  // different folder.
  if (Quorvane::String::Format(preferences, sizeof preferences, "%s/Preferences", shared) >=
      static_cast<int>(sizeof preferences)) {
    return;
  }
  Quorvane::File::CreateDirectory(preferences, true);
  Quorvane::String::Copy(gSharedFolder, shared, sizeof gSharedFolder);
  Quorvane::String::Copy(gPreferencesFolder, preferences, sizeof gPreferencesFolder);
}

}  // namespace

const char* ZRegGetSharedFolder() {
  // Both getters share one flag, so whichever is called first sets both folders.
  Quorvane::Thread::CallOnce(&gFoldersOnce, FindFolders, nullptr);
  return gSharedFolder;
}

const char* ZRegGetUserPreferencesFolder() {
  Quorvane::Thread::CallOnce(&gFoldersOnce, FindFolders, nullptr);
  return gPreferencesFolder;
}
