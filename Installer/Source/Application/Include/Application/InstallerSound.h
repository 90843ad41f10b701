// The installer's sounds. This platform plays none: each request is recorded, so that what the
// installer would have played can be seen, and answered with success.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

class InstallerSound {
 public:
  struct Played {
    Quorvane::STL::String path;
    int32_t flag;
    int32_t volume;
  };

  // The path names a sound of the installation data, such as "Audio\InstallFailed.wav".
  static InstallerStatus Play(const char* path, int32_t flag, int32_t volume);
  // While the application is inactive, hidden or miniaturized.
  static void Pause();
  static void Resume();

  // What was asked for since the last Forget, oldest first; whether sounds are paused.
  static Quorvane::STL::Vector<Played> Requests();
  static bool IsPaused();
  static void Forget();
};
