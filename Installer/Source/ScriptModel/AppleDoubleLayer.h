// A file-system layer that keeps a file's AppleDouble sidecar with it: a Move of the file moves
// "._<name>" too (and drops a stale sidecar left at the destination), a Delete deletes it, and
// "<path>/..namedfork/rsrc" opens the resource fork kept in the sidecar.
#pragma once

class AppleDoubleLayer {
 public:
  // Pushes the layer on the file-system stack once per process.
  static void Install();
};
