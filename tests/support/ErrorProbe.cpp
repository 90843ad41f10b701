/*
 * Reads and resets the error state through the Debug calls, copying the texts out so that they
 * outlive the entries.
 */
#include "support/ErrorProbe.h"

#include "Quorvane/Sys/Debug.h"

namespace QuorvaneTest {

std::vector<std::string> ErrorTexts() {
  std::vector<std::string> texts;
  for (const auto* entry = Quorvane::Debug::GetErrorStack(); entry != nullptr; entry = entry->older) {
    texts.emplace_back(entry->text);
  }
  return texts;
}

// An empty text matches any entry, but the result is still false when there are none.
bool HasErrorContaining(const std::string& text) {
  for (const std::string& entry : ErrorTexts())
    if (entry.find(text) != std::string::npos) return true;
  return false;
}

void ClearErrors() {
  Quorvane::Debug::SetErrorStack(nullptr);
  Quorvane::Debug::SetLastError(0);
}

}  // namespace QuorvaneTest
