// The handler of elements that do nothing when read (their start or their end has no effect).
#include "ScriptReader/FileListParser.h"

InstallerStatus FileListParser::Nothing(AttributeList) { return InstallerStatus(); }
