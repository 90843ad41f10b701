// An ordinary program for the executable-section tests: they add a component section to a copy
// of it and check that the copy still runs.
#include <cstdio>

int main() {
  std::puts("component host");
  return 0;
}
