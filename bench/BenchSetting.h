// A benchmark's size or count given in the environment (QV_BENCH_...), else its default.
#pragma once

#include <cstdlib>

namespace QuorvaneBench {

// A positive whole number from the variable, else fallback.
inline int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

}  // namespace QuorvaneBench
