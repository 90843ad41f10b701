// Registry emulation in a process of its own, for the tests' crash and concurrency cases.
//   zreg_helper write-loop          rewrites ten large values of one key, generation after
//                                   generation, flushing each, until killed
//   zreg_helper check               exit 0 when the ten values are absent or all of one
//                                   generation (printed), 1 when mixed or cut
//   zreg_helper load-number <key> <value> <hive>   prints the number, exit 1 when absent
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Shared/ZRegCompat/ZRegCompat.h"

namespace {

constexpr int kValues = 10;
constexpr size_t kValueSize = 64 * 1024;

std::string ValueName(int i) { return "Value" + std::to_string(i); }

// -1 nothing stored, -2 inconsistent, else the generation.
long CheckOnce() {
  long generation = -1;
  std::string buffer(kValueSize + 64, '\0');
  for (int i = 0; i < kValues; ++i) {
    const bool found = ZRegLoadText("Crash Test", ValueName(i).c_str(), ZRegHiveLocalMachine, buffer.data(),
                                    static_cast<uint32_t>(buffer.size()));
    if (!found) {
      if (i == 0) return -1;
      return -2;
    }
    const std::string text(buffer.c_str());
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.size() != kValueSize) return -2;
    const long g = std::strtol(text.c_str(), nullptr, 10);
    if (i == 0) generation = g;
    if (g != generation) return -2;
  }
  return generation;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "write-loop") {
    for (long generation = 0;; ++generation) {
      for (int i = 0; i < kValues; ++i) {
        std::string text = std::to_string(generation) + ":";
        text.resize(kValueSize, static_cast<char>('a' + i));
        // Bytes that need escaping make the file longer and the write slower.
        for (size_t at = text.size() / 2; at < text.size(); at += 7) text[at] = '\n';
        ZRegSaveText("Crash Test", ValueName(i).c_str(), ZRegHiveLocalMachine, text.c_str());
      }
      if (!ZRegFlush()) return 3;
    }
  }
  if (mode == "check") {
    const long generation = CheckOnce();
    std::printf("%ld\n", generation);
    return generation == -2 ? 1 : 0;
  }
  if (mode == "load-number" && argc == 5) {
    int32_t number = 0;
    if (!ZRegLoadNumber(argv[2], argv[3], std::atoi(argv[4]), &number)) return 1;
    std::printf("%d\n", number);
    return 0;
  }
  return 2;
}
