// A file-system layer that keeps a file's AppleDouble sidecar with it: a Move of the file moves
// "._<name>" too (and drops a stale sidecar left at the destination), a Delete deletes it.
#pragma once

class AppleDoubleLayer {
 public:
  // Pushes the layer on the file-system stack once per process.
  static void Install();
};
