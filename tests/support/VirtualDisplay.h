// An X server of our own for window tests: Xvfb started on a free display number (it reports the
// number itself), and screenshots of its whole screen taken with xwd and read here. Stopped when
// the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QuorvaneTest {

struct ScreenPicture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, rows from the top
  // Channels 0..1 at a point of the screen (origin at its upper-left corner); -1s outside.
  void At(int x, int y, double* red, double* green, double* blue) const;
};

class VirtualDisplay {
 public:
  VirtualDisplay(int width, int height);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // False, with the reason, when Xvfb is missing or did not come up.
  bool Started(std::string* why) const;
  // ":<number>", for DISPLAY.
  const std::string& Name() const { return name_; }
  // The screen now; false when xwd failed or its output could not be read.
  bool Screenshot(ScreenPicture* picture) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string why_;
};

// Reads an xwd screen dump of 24 or 32 bits per pixel (true colour, either byte order).
bool ReadXwd(const std::string& bytes, ScreenPicture* picture);

}  // namespace QuorvaneTest
