// Texts bound for the uninstall data or a streaming manifest: an XML document cannot carry
// control characters other than tab, CR and LF, and a manifest line cannot carry any.
#pragma once

#include "Quorvane/Sys/Containers.h"

// Bytes below 0x20 and DEL, except tab, CR and LF.
bool HasXMLControlCharacter(const Quorvane::STL::String& text);
// Bytes below 0x20 and DEL.
bool HasControlCharacter(const Quorvane::STL::String& text);
