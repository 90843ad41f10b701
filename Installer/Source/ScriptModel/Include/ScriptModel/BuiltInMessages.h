// The installer's own English text of every message key it can show. The installation data's
// localization overrides them; a key missing there still reads as a sentence, never as the key.
#pragma once

#include <cstddef>

struct BuiltInMessage {
  const char* key;
  const char* text;
};

// Null for a key that has no built-in text.
const char* FindBuiltInMessage(const char* key);

// Every entry, for writing a complete localization file.
const BuiltInMessage* BuiltInMessages(size_t* count);
