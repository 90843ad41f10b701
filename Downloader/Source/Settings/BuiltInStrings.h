// The English status texts, built into the program from Resources/Strings/enUS.strings, so that a
// key the program's string files lack (or a program without them) still has its text.
#pragma once

namespace Downloader {

// In the strings-file form (StringsFile.h).
extern const char kBuiltInEnglishStrings[];

}  // namespace Downloader
