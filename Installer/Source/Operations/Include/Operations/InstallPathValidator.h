// Whether a folder the user picked can receive the game: its characters, the free space on its
// volume, write access to its nearest existing folder and, as the folder chooser asks, whether it
// must or must not exist and whether it lies inside the installed game's folder.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

class InstallPathValidator {
 public:
  // Kinds of check after the common ones.
  static constexpr int kCheckNone = 0;
  static constexpr int kMustExist = 1;
  static constexpr int kMustNotExist = 2;
  static constexpr int kNotInsideGame = 3;
  static constexpr int kMustNotExistNotInsideGame = 4;

  // Result codes.
  static constexpr int kValid = 0;
  static constexpr int kBadCharacters = 1;
  static constexpr int kNotEnoughSpace = 2;
  static constexpr int kDoesNotExist = 3;
  static constexpr int kExists = 4;
  static constexpr int kInsideGame = 5;
  static constexpr int kCannotWrite = 7;

  // The path in either separator form; stores and returns the result code.
  int Validate(const char* path, uint64_t required, int kind);
  bool IsValid() const { return result_ == kValid; }
  int GetResult() const { return result_; }
  // Free space found on the path's volume by the last validation (0 when not measured).
  uint64_t GetFreeBytes() const { return freeBytes_; }
  // The localized message of a result; empty for 0, 6 and unknown codes.
  static Quorvane::STL::String GetMessageKey(int result);

 private:
  int result_ = kValid;
  uint64_t freeBytes_ = 0;
};
