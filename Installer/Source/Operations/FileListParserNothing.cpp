/*
 * Accepts the element whatever its attributes are, since they are never looked at.
 */
#include "Operations/FileListParser.h"

InstallerStatus FileListParser::Nothing(AttributeList) { return InstallerStatus(); }
