/*
 * Launches a private Xvfb process, learns its display number over a pipe, and turns xwd dumps of
 * its root window into pixel arrays that tests can sample. The constructor does the launching and
 * waiting and leaves the outcome in name_ and why_; a non-empty name_ is the sign of success that
 * Started and Screenshot go by. Screenshot passes the bytes captured from xwd to ReadXwd, which
 * checks the header before it touches a pixel. The destructor ends the child if one was spawned,
 * even when it never reported a number.
 */
#include "support/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/TempDir.h"

extern char** environ;

namespace QuorvaneTest {

namespace {

uint32_t Big32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// Counts the zero bits below the mask's lowest set bit: 0x00FF0000 gives 16. An empty mask gives
// 0; without the test for it the loop would never end.
int Shift(uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

void ScreenPicture::At(int x, int y, double* red, double* green, double* blue) const {
  if (x < 0 || y < 0 || x >= width || y >= height) {
    *red = *green = *blue = -1;
    return;
  }
  const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
  *red = ((p >> 16) & 0xFF) / 255.0;
  *green = ((p >> 8) & 0xFF) / 255.0;
  *blue = (p & 0xFF) / 255.0;
}

bool ReadXwd(const std::string& bytes, ScreenPicture* picture) {
  // The header is 25 big-endian 32-bit words, followed by the window name and the colour map.
  if (bytes.size() < 100) return false;
  const uint32_t headerSize = Big32(bytes, 0), version = Big32(bytes, 4), format = Big32(bytes, 8);
  const uint32_t width = Big32(bytes, 16), height = Big32(bytes, 20), byteOrder = Big32(bytes, 28);
  const uint32_t bitsPerPixel = Big32(bytes, 44), bytesPerLine = Big32(bytes, 48);
  const uint32_t redMask = Big32(bytes, 56), greenMask = Big32(bytes, 60), blueMask = Big32(bytes, 64);
  const uint32_t colours = Big32(bytes, 76);
  if (version != 7 || format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 ||
      width > 16384 || height > 16384 || headerSize < 100 || colours > 65536) {
    return false;
  }
  // Pixels follow the header and a colour map of 12 bytes an entry: a 100-byte header with 256
  // colours puts the first pixel at 3172. The sum is 64 bits wide so that a huge header size
  // cannot wrap it.
  const uint64_t start = uint64_t{headerSize} + uint64_t{colours} * 12;
  // Rows may be padded, so bytesPerLine may exceed the pixels' own bytes but not fall short of
  // them. The loops below index the buffer unchecked and rely on this line.
  if (bytesPerLine < width * (bitsPerPixel / 8) || start + uint64_t{bytesPerLine} * height > bytes.size()) return false;
  picture->width = static_cast<int>(width);
  picture->height = static_cast<int>(height);
  picture->pixels.assign(static_cast<size_t>(width) * height, 0);
  const int rs = Shift(redMask), gs = Shift(greenMask), bs = Shift(blueMask);
  const uint32_t step = bitsPerPixel / 8;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = start + static_cast<size_t>(y) * bytesPerLine + x * step;
      uint32_t value = 0;
      for (uint32_t i = 0; i < step; ++i) {
        const uint32_t byte = static_cast<unsigned char>(bytes[at + i]);
        // Byte order 0 puts the lowest byte first: 11 22 33 at 24 bits becomes 0x332211, and
        // 0x112233 in the other order.
        value |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (step - 1 - i));
      }
      const uint32_t r = (value & redMask) >> rs, g = (value & greenMask) >> gs, b = (value & blueMask) >> bs;
      picture->pixels[static_cast<size_t>(y) * width + x] = (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
    }
  }
  return true;
}

VirtualDisplay::VirtualDisplay(int width, int height) {
  if (!HaveTool("Xvfb")) {
    why_ = "Xvfb is not installed";
    return;
  }
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    why_ = "no pipe";
    return;
  }
  // -displayfd: Xvfb picks a free display number and writes it there once it accepts clients.
  // The write end is handed over as descriptor 3, free of close-on-exec.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end open, read could not report end of file if Xvfb died before
  // writing its number.
  close(ready[1]);
  if (failed != 0) {
    // The destructor signals any positive pid_, so a failed spawn must not leave one behind.
    pid_ = -1;
    close(ready[0]);
    why_ = "Xvfb could not be started";
    return;
  }
  std::string number;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{ready[0], POLLIN, 0};
    // Waiting in slices of 200 ms lets the loop look at its 15-second deadline again.
    if (poll(&p, 1, 200) <= 0) continue;
    char chunk[32];
    const ssize_t n = read(ready[0], chunk, sizeof chunk);
    if (n <= 0) break;
    number.append(chunk, static_cast<size_t>(n));
  }
  close(ready[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  // Reached with nothing read when Xvfb exits early or stays silent. pid_ keeps its value here, so
  // the destructor still stops and reaps the child.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    why_ = "Xvfb did not come up";
    return;
  }
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // 300 tries 10 ms apart give Xvfb about three seconds to leave after SIGTERM before it is
  // killed.
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool VirtualDisplay::Started(std::string* why) const {
  if (why != nullptr) *why = why_;
  return !name_.empty();
}

bool VirtualDisplay::Screenshot(ScreenPicture* picture) const {
  if (name_.empty()) return false;
  int status = -1;
  const std::string dump = RunCommand("xwd -root -silent -display " + name_ + " 2>/dev/null", &status);
  return status == 0 && ReadXwd(dump, picture);
}

}  // namespace QuorvaneTest
