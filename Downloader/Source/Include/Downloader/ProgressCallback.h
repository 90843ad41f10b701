// What the storage check reports while it looks at the data a download already holds: each piece
// found present, and progress through the files it scans. Each answer says whether to go on.
#pragma once

#include <cstdint>

namespace Downloader {

class ProgressCallback {
 public:
  virtual ~ProgressCallback() = default;
  // False: stop the check (the caller was told to stop).
  virtual bool OnPieceChecked(uint32_t piece) = 0;
  virtual bool OnBytes(uint64_t count) = 0;
};

// Both reports bound to member functions of an owner, made where the check starts.
template <typename Owner>
class ProgressDelegate : public ProgressCallback {
 public:
  using PieceMethod = bool (Owner::*)(uint32_t piece);
  using BytesMethod = bool (Owner::*)(uint64_t count);

  ProgressDelegate(Owner* owner, PieceMethod onPiece, BytesMethod onBytes)
      : owner_(owner), onPiece_(onPiece), onBytes_(onBytes) {}
  bool OnPieceChecked(uint32_t piece) override { return (owner_->*onPiece_)(piece); }
  bool OnBytes(uint64_t count) override { return (owner_->*onBytes_)(count); }

 private:
  Owner* owner_;
  PieceMethod onPiece_;
  BytesMethod onBytes_;
};

}  // namespace Downloader
