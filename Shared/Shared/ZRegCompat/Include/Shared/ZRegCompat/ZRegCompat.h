// A settings registry (hive, key, value name -> number, text or bytes) kept in preference files,
// one file per hive and top-level key. The first access to a value reads its whole file into a
// process-wide cache; reads and writes then touch only the cache, and ZRegFlush rewrites every
// file that has cached values and empties the cache. Not safe for concurrent use: one thread at
// a time.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

enum ZRegHive : int {
  ZRegHiveCurrentUser = 1,
  ZRegHiveHalvex = 2,  // tested first: a selector with this bit is the Halvex hive
  ZRegHiveLocalMachine = 4,
};

// Every operation refuses (false) an empty key or value name, a name holding CR or LF, a key
// name that begins with a backslash or whose first part holds '/' or is "." or "..", and a key
// path ("hive\key\value") longer than 1023 characters. A value whose preference file exists but
// could not be read is neither loaded nor changed (false), so a flush never rewrites such a file.
bool ZRegSaveNumber(const char* key, const char* value, int hive, int32_t number);
bool ZRegSaveText(const char* key, const char* value, int hive, const char* text);
bool ZRegSaveData(const char* key, const char* value, int hive, const void* bytes, uint32_t count);
// Stores alias data of the path (device, inode and absolute path of what it names).
bool ZRegSaveAliasPath(const char* key, const char* value, int hive, const char* path);

// True only when the value exists with that type; out arguments are untouched otherwise.
bool ZRegLoadNumber(const char* key, const char* value, int hive, int32_t* number);
// Copies at most capacity - 1 bytes and a NUL.
bool ZRegLoadText(const char* key, const char* value, int hive, char* buffer, uint32_t capacity);
// n = the stored size, or min(size, capacity) when a buffer and a non-zero capacity are given;
// n bytes are copied and *count receives n. A null buffer asks for the size.
bool ZRegLoadData(const char* key, const char* value, int hive, void* buffer, uint32_t capacity, uint32_t* count);
// Resolves stored alias data to the path it names; false when the path no longer names the
// same file or folder.
bool ZRegLoadAliasPath(const char* key, const char* value, int hive, char* buffer, uint32_t capacity);

// The next flush leaves the value out of its file. True also when there was no such value.
bool ZRegDeleteValue(const char* key, const char* value, int hive);

// Writes every file that has cached values (through a temporary sibling, fsync and rename, so a
// reader or a crash sees the old file or the new one), deletes files left without values, and
// empties the cache. Returns false when any file could not be written; the cache is emptied in
// every case and an unwritten file keeps its old contents.
bool ZRegFlush();

// A flush in two steps, for a caller that must make the registry change together with other
// files: what a flush would write (bytes) or delete (remove), taken out of the cache, which is
// emptied; then each file written beside its place as "<path>.commit" (through a temporary
// sibling and fsync), for the caller to move into place.
struct ZRegPendingFile {
  Quorvane::STL::String path;
  Quorvane::STL::String bytes;
  bool remove = false;
};
void ZRegTakePending(Quorvane::STL::Vector<ZRegPendingFile>& files);
bool ZRegWriteStaged(const ZRegPendingFile& file);
// Deletes the temporary files that processes no longer running left in the preference folders
// when they were killed while writing one.
void ZRegRemoveStaleTemporaries();

// The folders of the preference files: the per-user data folder of the system for the Local
// Machine ("/Quorvane") and Halvex ("/Halvex") hives, its "Preferences" subfolder for the
// current user. Computed once per process; empty when no folder can be had.
const char* ZRegGetSharedFolder();
const char* ZRegGetUserPreferencesFolder();
