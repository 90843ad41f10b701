// Component lists: the small XML document in which installed components describe themselves, and
// the readers that find it in a bundle's resources, in an archive, in a file at an offset, in an
// executable's section, or make a record from a game bundle's version. Every reader empties the
// list first, appends the records it finds and answers true or false; nothing else is reported.
#pragma once

#include "Shared/Version/Version.h"

namespace Version {

inline constexpr const char* kComponentFileName = "QuorvaneComponent.xml";
// Component lists and the sections that hold them are small; anything larger is refused.
inline constexpr uint32_t kMaxComponentListBytes = 1u << 20;
// Element nesting and field lengths past these stop the parse with a failure.
inline constexpr size_t kMaxComponentXmlDepth = 64;
inline constexpr size_t kMaxComponentFieldBytes = 4096;

// True when the whole text parsed; records appended before a parse error stay in the list.
bool ParseComponentXml(ComponentRecordList& list, const char* source, const char* text, size_t length);

// <bundle>/Contents/Resources/QuorvaneComponent.xml (decode types 4 and 8).
bool ReadComponentXmlFromBundle(const char* path, ComponentRecordList& list);
// "archive#inner": <inner>/QuorvaneComponent.xml inside the archive (decode type 6). The calling
// thread's error stack is left empty.
bool ReadComponentXmlFromArchive(const char* path, ComponentRecordList& list);
// The list in the executable's component section (decode type 9): a Mach-O section
// "__TEXT"/"QUORVANECOMPONENT" (the name cut to 16 characters), or an ELF section
// "QUORVANECOMPONENT".
bool ReadComponentSection(const char* path, ComponentRecordList& list);
// A file whose first four bytes (host order) give the offset of a list that ends at a zero byte or
// at the end of the file (decode type 10).
bool ReadComponentFile(const char* path, ComponentRecordList& list);
// One record from the game bundle's version (decode type 5): product "Kor" or, for a first part
// of 0, "KorT"; name "Game"; the fourth part as the version.
bool ReadGameBundleComponent(const char* path, ComponentRecordList& list);

// Cuts at the first '#'; without one the whole path is the archive and the inner path is empty.
void SplitArchivePath(const char* path, Quorvane::STL::String& archive, Quorvane::STL::String& inner);

}  // namespace Version
