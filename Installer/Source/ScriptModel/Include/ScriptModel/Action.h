// What kind of failure a status reports, with its detail (a path, a byte count). Copies share one
// immutable, reference-counted text; the default Action (code 100, empty text) is one process-wide
// constant.
#pragma once

#include <cstdint>
#include <memory>

#include "Quorvane/Sys/Containers.h"

class Action {
 public:
  static constexpr int32_t kNone = 100;
  static constexpr int32_t kReadError = 102;
  static constexpr int32_t kFolderNotDeleted = 103;
  static constexpr int32_t kWriteError = 104;
  static constexpr int32_t kDiskFull = 105;
  static constexpr int32_t kFileError = 108;
  static constexpr int32_t kFromText = 109;

  // A copy of the default Action.
  Action();
  // Its own new shared text; a null text gives the empty text.
  Action(int32_t code, const char* text);
  Action(int32_t code, const Quorvane::STL::String& text);

  static const Action& Default();

  int32_t code;

  const Quorvane::STL::String& Text() const { return *text_; }
  // True when both share one text (copies do).
  bool SharesTextWith(const Action& other) const { return text_ == other.text_; }

 private:
  std::shared_ptr<const Quorvane::STL::String> text_;
};
