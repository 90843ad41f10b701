// Ordering of resolved IPv4 socket addresses.
#pragma once

namespace Quorvane::Net {

// qsort comparator over 16-byte socket address records: by the address word (bytes 4-7) read
// most significant byte first; -1, 0 or 1.
int CompareAddresses(const void* a, const void* b);

}  // namespace Quorvane::Net
