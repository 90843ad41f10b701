// The process's argument list, saved when the program starts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/System.h"

namespace Quorvane::System {

namespace {

// Every argument followed by its NUL, copied before the program's own code can change argv.
char* gSavedText = nullptr;
size_t gSavedSize = 0;

// The C library hands every start-up routine of the program its argc and argv.
void SaveArguments(int argc, char** argv, char**) {
  if (argv == nullptr) return;
  size_t size = 0;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) size += std::strlen(argv[i]) + 1;
  gSavedText = static_cast<char*>(QV_ALLOC(size + 1));
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
    size_t length = std::strlen(argv[i]) + 1;
    std::memcpy(gSavedText + gSavedSize, argv[i], length);
    gSavedSize += length;
  }
}
[[gnu::section(".init_array"), gnu::used]] void (*gSaveArguments)(int, char**, char**) = &SaveArguments;

// The saved arguments, else as the kernel reports them.
STL::String RawArguments() {
  STL::String raw;
  if (gSavedText != nullptr) {
    raw.assign(gSavedText, gSavedSize);
    return raw;
  }
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd == -1) return raw;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    raw.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  if (!raw.empty() && raw.back() != '\0') raw.push_back('\0');
  return raw;
}

// The argument that the Finder adds with the process serial number.
bool IsSerialNumberArgument(const char* argument) { return std::strncmp(argument, "-psn_", 5) == 0; }

}  // namespace

CommandLine::CommandLine() {
  const STL::String raw = RawArguments();
  text_ = static_cast<char*>(QV_ALLOC(raw.size() + 1));
  size_t used = 0;
  int total = 0;
  for (size_t at = 0; at < raw.size(); at += std::strlen(raw.data() + at) + 1) {
    const char* argument = raw.data() + at;
    if (IsSerialNumberArgument(argument)) continue;
    const size_t length = std::strlen(argument) + 1;
    std::memcpy(text_ + used, argument, length);
    used += length;
    ++total;
  }
  arguments_ = static_cast<const char**>(QV_ALLOC((static_cast<size_t>(total) + 1) * sizeof(char*)));
  const char* cursor = text_;
  for (int i = 0; i < total; ++i) {
    arguments_[i] = cursor;
    cursor += std::strlen(cursor) + 1;
  }
  arguments_[total] = nullptr;
  count_ = total;
}

CommandLine::~CommandLine() {
  QV_FREE(arguments_);
  QV_FREE(text_);
}

}  // namespace Quorvane::System
