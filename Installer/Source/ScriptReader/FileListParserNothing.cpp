#include "ScriptReader/FileListParser.h"

InstallerStatus FileListParser::Nothing(AttributeList) { return InstallerStatus(); }
