// The type words of the repack element and the converters they make. The converters register
// their words at start-up ("raw", "emptyfile", "vkrcopy", "deletemarker", "ogg", "patch",
// "copypatch"); a word nobody registered is an unrecognised attribute value.
#pragma once

#include "Repack/Converter.h"

using ConverterFactory = Converter* (*)();

// Replaces an earlier factory of the same word; null removes the word.
void RegisterConverterType(const char* typeWord, ConverterFactory factory);
// Null for a word without a converter (exact, case-sensitive match).
ConverterFactory FindConverterType(const char* typeWord);
