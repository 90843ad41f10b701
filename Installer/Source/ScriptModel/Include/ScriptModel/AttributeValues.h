// The value kinds of attribute handlers: text is expanded through the global Symbols table;
// numbers are the expansion read as atoi and atoll read; a flag is a number that is not 0.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

Quorvane::STL::String AttributeText(const char* value);
int32_t AttributeInteger(const char* value);
bool AttributeFlag(const char* value);
