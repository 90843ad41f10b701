// The listfile: the names of an archive's files, kept in the entry "(names)" one per line, and
// the archive's name map built from it and checked against the hash table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Vakra {

struct Archive;

// Splits a listfile text into names, in place: each line end is overwritten with a NUL. After
// the text it yields "(names)" and "(fileinfo)", which a listfile never lists.
class ListfileParser {
 public:
  ListfileParser(char* text, size_t length) : text_(text), length_(length) {}

  // True when a name is ready in Name(). A last line without a line end is not yielded; CR LF
  // and LF LF each end one name, CR CR yields an empty name between them.
  bool Next();
  const char* Name() const { return name_; }
  // The current name is one of the two appended after the text.
  bool IsAppendedName() const { return appended_; }

 private:
  char* text_;
  size_t length_;
  size_t position_ = 0;
  const char* name_ = nullptr;
  int appendedYielded_ = 0;
  bool appended_ = false;
};

// True for the names that carry the archive's own metadata and are never listed.
bool IsReservedEntryName(const char* name);

// Takes one use of the archive's name map, loading it from the listfile on the first use;
// returns whether the listfile named every file. Each use is given back with ReleaseListfile.
bool AcquireListfile(Archive* archive);
// When the last use goes, the name map is emptied and marked incomplete.
void ReleaseListfile(Archive* archive);

// The name map from "(names)", checked against the classic hash table: reserved names map to
// -1, listed names to the block of their first hash entry; names the table lacks are reported;
// the listfile is complete when every used hash entry got a name.
void LoadListfileChecked(Archive* archive);
// The same for an archive that finds its files through the extended hash table: every listed
// name maps to the block that table gives (-1 when it has none).
void LoadListfileHet(Archive* archive);

// The listfile text written for the name map: every name whose block is not -1, each followed by
// CR LF, in the map's order.
void BuildListfileText(const Archive* archive, STL::String& text);

}  // namespace Quorvane::Vakra
