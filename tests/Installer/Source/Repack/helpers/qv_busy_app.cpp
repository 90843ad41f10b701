// Stands for a running application until the test that started it ends it with SIGTERM.
#include <unistd.h>

int main() {
  for (;;) pause();
}
