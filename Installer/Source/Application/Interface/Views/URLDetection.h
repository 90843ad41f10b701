// Links in a text for the user: web, FTP and mail addresses become clickable.
#pragma once

#include "Platform/UI/AttributedString.h"

// Each word (text between blanks and line breaks) that holds "://" links to itself; one that
// begins with "www." links to "http://" and the word, "ftp." to "ftp://" and the word, "mailto:"
// to the word. A linked word is underlined and blue. A word that makes no valid address is left
// as it is. Returns the text.
Platform::UI::AttributedString& DetectURLs(Platform::UI::AttributedString& text);
