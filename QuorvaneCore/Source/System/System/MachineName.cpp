// The machine's name.
#include <unistd.h>

#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"

namespace Quorvane::System {

void GetMachineName(char* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  char name[256];
  if (gethostname(name, sizeof name) != 0) name[0] = '\0';
  // gethostname may leave a name that fills the buffer without a terminator, so the last byte is
  // forced before the copy.
  name[sizeof name - 1] = '\0';
  String::Copy(out, name[0] != '\0' ? name : "<unknown>", size);
}

}  // namespace Quorvane::System
