/*
 * Turns an archive pointer into printable text, with fixed placeholders for a null pointer and for
 * a failed name lookup.
 */
#include "ScriptModel/ArchiveDisplayName.h"

#include "Quorvane/Vakra/ZFile.h"

Quorvane::STL::String GetArchiveDisplayName(Quorvane::Vakra::Archive* archive) {
  if (!archive) return Quorvane::STL::String("<any>");
  char name[1024];
  if (!ZFileGetArchiveName(archive, name, sizeof name)) return Quorvane::STL::String("<unknown>");
  return Quorvane::STL::String(name);
}
