// The calling thread's error state as tests see it.
#pragma once

#include <string>
#include <vector>

namespace QuorvaneTest {

// Texts of the calling thread's error entries, newest first.
std::vector<std::string> ErrorTexts();
// True when one of the calling thread's error entries contains the text.
bool HasErrorContaining(const std::string& text);
// Empties the error stack and sets the last error to 0.
void ClearErrors();

}  // namespace QuorvaneTest
