// Sets or clears one environment variable for a scope and puts the old value back afterwards, so
// that a failing assertion in between leaves the process as it found it.
#pragma once

#include <cstdlib>
#include <string>

namespace QuorvaneTest {

class ScopedEnvironment {
 public:
  // A null value clears the variable for the scope.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(value);
  }
  ScopedEnvironment(const char* name, const std::string& value) : ScopedEnvironment(name, value.c_str()) {}
  ~ScopedEnvironment() { Set(had_ ? old_.c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Set(const char* value) {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

  std::string name_, old_;
  bool had_ = false;
};

}  // namespace QuorvaneTest
