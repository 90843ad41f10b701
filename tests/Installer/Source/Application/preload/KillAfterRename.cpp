// Preloaded into a program under test: the program kills itself with SIGKILL right after the
// n-th rename whose new name ends with QV_KILL_AFTER_RENAME_TO (n from QV_KILL_AFTER_RENAME_COUNT,
// 1 by default), so a test can kill it at a moment a random kill rarely meets.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> gMatches{0};

void AfterRename(int result, const char* to) {
  const char* suffix = std::getenv("QV_KILL_AFTER_RENAME_TO");
  if (result != 0 || suffix == nullptr || suffix[0] == '\0' || to == nullptr) return;
  const size_t length = std::strlen(to);
  const size_t wanted = std::strlen(suffix);
  if (length < wanted || std::strcmp(to + length - wanted, suffix) != 0) return;
  const char* count = std::getenv("QV_KILL_AFTER_RENAME_COUNT");
  const int nth = count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 1;
  if (gMatches.fetch_add(1) + 1 == nth) kill(getpid(), SIGKILL);
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  static auto next = Next<int (*)(const char*, const char*)>("rename");
  const int result = next(from, to);
  AfterRename(result, to);
  return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  const int result = next(fromFolder, from, toFolder, to);
  AfterRename(result, to);
  return result;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  const int result = next(fromFolder, from, toFolder, to, flags);
  AfterRename(result, to);
  return result;
}

}
