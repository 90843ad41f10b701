// Preloaded into a program under test: the program kills itself with SIGKILL right after the
// n-th rename whose new name ends with QV_KILL_AFTER_RENAME_TO (n from QV_KILL_AFTER_RENAME_COUNT,
// 1 by default; right before it with QV_KILL_BEFORE_RENAME set), so a test can kill it at a
// moment a random kill rarely meets.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> gMatches{0};

// Whether the rename is the chosen one, counted once per call.
bool Chosen(const char* to) {
  const char* suffix = std::getenv("QV_KILL_AFTER_RENAME_TO");
  if (suffix == nullptr || suffix[0] == '\0' || to == nullptr) return false;
  const size_t length = std::strlen(to);
  const size_t wanted = std::strlen(suffix);
  if (length < wanted || std::strcmp(to + length - wanted, suffix) != 0) return false;
  const char* count = std::getenv("QV_KILL_AFTER_RENAME_COUNT");
  const int nth = count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 1;
  return gMatches.fetch_add(1) + 1 == nth;
}

// Calls the rename, with the kill before or after it when it is the chosen one.
template <typename Call>
int Around(const char* to, Call call) {
  const bool chosen = Chosen(to);
  const bool before = std::getenv("QV_KILL_BEFORE_RENAME") != nullptr;
  if (chosen && before) kill(getpid(), SIGKILL);
  const int result = call();
  if (chosen && result == 0) kill(getpid(), SIGKILL);
  return result;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  static auto next = Next<int (*)(const char*, const char*)>("rename");
  return Around(to, [&] { return next(from, to); });
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return Around(to, [&] { return next(fromFolder, from, toFolder, to); });
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return Around(to, [&] { return next(fromFolder, from, toFolder, to, flags); });
}

}
