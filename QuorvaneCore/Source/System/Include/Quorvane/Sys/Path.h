// Splitting, joining and searching paths. Both '/' (the platform's) and '\' (archives, install
// scripts, patch lists) count as separators everywhere. Capacities include the terminating zero;
// nothing is written beyond them, and a null argument gives an empty or cut result, never a fault.
#pragma once

namespace Quorvane::String {

// The character after the last separator; the path itself when it has none.
const char* FindFileName(const char* path);
// The character after the last '.' that follows the last separator; the terminating zero when
// there is no such dot.
const char* FindExtension(const char* path);
char* FindExtension(char* path);
// That last '.' itself; the terminating zero when there is none.
const char* FindExtensionWithDot(const char* path);

// "a\b/c.txt" gives "a\b/" and "c.txt". Either output may be null.
void SplitPath(const char* path, char* dir, int dirSize, char* name, int nameSize);
// Ends the path with the separator (0: the first one the path uses, else '/'); a trailing
// separator of the other kind is replaced, and a full buffer gives up its last character.
void AddTrailingSeparator(char* path, int size, char separator);
// dir, one separator, then name without its leading separators, all in dir's separator kind.
// Returns out (null for a null out or a size of 0).
char* JoinPath(char* out, unsigned size, const char* dir, const char* name);

// Bounded copies that turn '\' into '/' (and the reverse).
char* CopyWithSlashes(const char* source, char* destination, int size);
char* CopyWithBackslashes(const char* source, char* destination, int size);
char* CopyWithBackslashes(char* source, char* destination, int size);

}  // namespace Quorvane::String
