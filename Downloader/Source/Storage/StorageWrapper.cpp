/*
 * Maps a torrent's pieces onto its files and keeps track of which pieces are held. Initialize must
 * succeed first: it lays the files end to end and finds the pieces already on disk. Downloaded
 * blocks gather in a PartialPiece in memory; the full piece is hashed, written through
 * TransferOverFiles and marked present. ReadBlock goes the other way and hashes a piece that has
 * not been verified yet before giving out its bytes. There is no locking here, so calls from
 * several threads must be serialized by the caller.
 */
#include "Downloader/StorageWrapper.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/Memory.h"
#include "Storage/StorageFolders.h"

namespace Downloader {

using Quorvane::STL::String;
using Quorvane::STL::Vector;

namespace {

constexpr uint64_t kMaxPieceLength = INT32_MAX;  // counts of the file operations are 32-bit

String Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
String Text(const char* format, ...) {
  char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  // Longer text, such as a very long path, is cut to 1023 characters and its terminator.
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return String(buffer);
}

// An entry without tags passes; otherwise one missing tag is enough to fail it.
bool HasAllTags(const TorrentFileEntry& entry, const Vector<String>& launcherTags) {
  for (const String& tag : entry.tags) {
    if (std::find(launcherTags.begin(), launcherTags.end(), tag) == launcherTags.end()) return false;
  }
  return true;
}

}  // namespace

// Piece buffers come from Quorvane::Memory, so they must go back there and not to delete.
void StorageWrapper::BufferDeleter::operator()(uint8_t* bytes) const { Quorvane::Memory::Free(bytes); }

// All blocks but the last have the nominal length. A piece of 40000 bytes with nominal 16384 has
// blocks of 16384, 16384 and 7232.
uint32_t StorageWrapper::PartialPiece::BlockLength(uint32_t block) const {
  return block + 1 < blockCount ? nominal : static_cast<uint32_t>(size - static_cast<uint64_t>(block) * nominal);
}

// A streaming file whose tags the launcher lacks becomes a dummy, so it still takes up its place
// in the piece layout. An unknown kind gives null, which Initialize reports as a file that could
// not be opened.
StorageFilePtr StorageWrapper::CreateStorageFile(const TorrentFileEntry& entry, ProgressCallback* progress,
                                                 const Vector<String>& launcherTags) const {
  switch (entry.kind) {
    case kFileStreaming:
      if (!HasAllTags(entry, launcherTags)) return CreateDummyStorageFile(entry);
      return CreateStreamingStorageFile(entry, progress);
    case kFileAlignment:
      return CreateAlignmentStorageFile(entry);
    case kFileLoose:
      return CreateLooseStorageFile(entry, progress, &budget_);
    default:
      return nullptr;
  }
}

// The sizes and digests are checked before the first file is created, so a torrent that does not
// add up leaves nothing on disk.
bool StorageWrapper::Initialize(const ResponseInfo& torrent, const Vector<TorrentFileEntry>& files,
                                const DownloadParams& params, ProgressCallback* progress,
                                const Vector<String>& launcherTags) {
  files_.clear();
  partial_.clear();
  pieceLength_ = torrent.pieceLength;
  blockSize_ = params.blockSize > 0 ? static_cast<uint32_t>(params.blockSize) : 16384;
  uint64_t total = 0;
  for (const TorrentFileEntry& entry : files) {
    // Compared by subtraction, because the sum itself could wrap.
    if (entry.length > UINT64_MAX - total) {
      lastError_ = "the files' sizes overflow";
      return false;
    }
    total += entry.length;
  }
  // Rounds up without adding to total first, which could overflow: 100 bytes in pieces of 40 give
  // 2 + 1 = 3.
  const uint64_t pieces = pieceLength_ == 0 ? 0 : total / pieceLength_ + (total % pieceLength_ != 0);
  // Later code indexes hashes_ by piece number unchecked, so the digests must match the piece
  // count exactly. The negative count is ruled out before its cast to unsigned.
  if (pieceLength_ == 0 || pieceLength_ > kMaxPieceLength || torrent.pieceCount < 0 ||
      pieces != static_cast<uint64_t>(torrent.pieceCount) ||
      torrent.pieces.size() != pieces * Quorvane::Hash::kSHA1DigestSize) {
    lastError_ = "the torrent's pieces do not fit its files";
    return false;
  }
  pieceCount_ = static_cast<uint32_t>(pieces);
  hashes_ = torrent.pieces;

  uint64_t offset = 0;
  for (const TorrentFileEntry& entry : files) {
    // Cleared for each file, so that the number read after a failure belongs to this one.
    Quorvane::Debug::SetLastError(0);
    StorageFilePtr file = CreateStorageFile(entry, progress, launcherTags);
    if (file == nullptr) {
      lastSystemError_ = LastSystemErrorNumber();
      lastError_ = Text("could not open %s: %s", entry.localPath.c_str(), std::strerror(lastSystemError_));
      files_.clear();
      return false;
    }
    // A zero-length file shares its start with the file after it; the searches by offset pick the
    // last of such equals.
    files_.push_back(FileSlot{offset, std::move(file)});
    offset += entry.length;
  }
  // Everything counts as missing until MarkPresent subtracts it. totalSize_ must be set before the
  // loop below, since GetPieceSize needs it for the last piece.
  totalSize_ = bytesLeft_ = total;

  present_ = PieceBitfield(pieceCount_);
  verified_ = PieceBitfield(pieceCount_);
  announced_ = PieceBitfield(pieceCount_);
  wanted_ = PieceBitfield(pieceCount_);
  const auto padding = [](int kind) { return kind == kStorageAlignment || kind == kStorageDummy; };
  const auto real = [](int kind) { return kind != kStorageDummy; };
  Vector<uint8_t> buffer;
  for (uint32_t piece = 0; piece < pieceCount_; ++piece) {
    // A piece made up only of padding and dummy files is not wanted.
    wanted_.Set(piece, !AllSegments(piece, padding));
    const uint64_t size = GetPieceSize(piece);
    const uint64_t start = static_cast<uint64_t>(piece) * pieceLength_;
    // Only asks the files whether they hold the range; no data moves, so the buffer may be null.
    if (!TransferOverFiles(start, nullptr, size, Transfer::kHasRange)) continue;
    // A piece with a dummy share reads zeros there: it cannot match its digest, and is never offered.
    if ((params.checkHashes || checkEveryPiece_) && AllSegments(piece, real)) {
      buffer.resize(size);
      if (!TransferOverFiles(start, buffer.data(), size, Transfer::kRead) || !CheckPieceHash(piece, buffer.data())) {
        // Makes the files forget the bad range, so that they stop reporting it as held.
        ClearPiece(piece);
        continue;
      }
      verified_.Set(piece, true);
    }
    MarkPresent(piece);
    if (progress != nullptr && !progress->OnPieceChecked(piece)) {
      lastError_ = "stopped";
      return false;
    }
  }
  lastError_.clear();
  return true;
}

uint64_t StorageWrapper::GetPieceSize(uint32_t piece) const {
  if (piece >= pieceCount_) return 0;
  // Only the last piece can be shorter: with 100 bytes and pieces of 40 it has 100 - 80 = 20.
  if (piece + 1 < pieceCount_) return pieceLength_;
  return totalSize_ - static_cast<uint64_t>(pieceCount_ - 1) * pieceLength_;
}

// Walks the files that the range covers and gives each its share. With files of 10 and 20 bytes,
// offset 8 and length 6, the first gets 2 bytes at 8 and the second 4 bytes at 0. It stops at the
// first failure, so earlier files may already have been written.
bool StorageWrapper::TransferOverFiles(uint64_t offset, uint8_t* buffer, uint64_t length, Transfer operation,
                                       const StorageFile** failed) const {
  // The last file starting at or below the offset: zero-length files before it hold nothing.
  auto it = std::upper_bound(files_.begin(), files_.end(), offset,
                             [](uint64_t value, const FileSlot& slot) { return value < slot.start; });
  if (it == files_.begin()) return length == 0;
  --it;
  uint64_t inFile = offset - it->start;
  uint64_t done = 0;
  for (; done < length && it != files_.end(); ++it, inFile = 0) {
    StorageFile& file = *it->file;
    const uint64_t size = file.GetSize();
    // Passes over zero-length files, which have no share.
    if (inFile >= size) continue;
    const uint64_t share = std::min(length - done, size - inFile);
    bool ok = false;
    if (operation == Transfer::kHasRange) {
      ok = file.HasRange(inFile, share);
    } else {
      // Fits in 32 bits because callers ask for at most one piece, and Initialize limits its
      // length to kMaxPieceLength.
      int32_t count = static_cast<int32_t>(share);
      ok = operation == Transfer::kRead ? file.Read(inFile, buffer + done, &count)
                                        : file.Write(inFile, buffer + done, &count);
      // A short count is a failure even when the call itself succeeded.
      ok = ok && static_cast<uint64_t>(count) == share;
    }
    if (!ok) {
      if (failed != nullptr) *failed = &file;
      return false;
    }
    done += share;
  }
  // False when the files ended before the range did; failed is then left unset.
  return done == length;
}

// The same walk as TransferOverFiles, but it lists the shares and leaves the files' data alone.
// Zero-length files get no segment.
int StorageWrapper::GetSegments(uint32_t piece, Vector<FileSegment>* out) const {
  out->clear();
  if (piece >= pieceCount_) return kBlockNotPresent;
  const uint64_t offset = static_cast<uint64_t>(piece) * pieceLength_;
  const uint64_t length = GetPieceSize(piece);
  auto it = std::upper_bound(files_.begin(), files_.end(), offset,
                             [](uint64_t value, const FileSlot& slot) { return value < slot.start; });
  if (it == files_.begin()) return kBlockNotPresent;
  --it;
  uint64_t inFile = offset - it->start;
  for (uint64_t done = 0; done < length && it != files_.end(); ++it, inFile = 0) {
    const uint64_t size = it->file->GetSize();
    if (inFile >= size) continue;
    const uint64_t share = std::min(length - done, size - inFile);
    out->push_back(FileSegment{it->file->GetName(), inFile, share, it->file->GetKind()});
    done += share;
  }
  return kBlockDone;
}

template <typename Test>
bool StorageWrapper::AllSegments(uint32_t piece, Test test) const {
  Vector<FileSegment> segments;
  if (GetSegments(piece, &segments) != kBlockDone) return false;
  for (const FileSegment& segment : segments) {
    if (!test(segment.kind)) return false;
  }
  return true;
}

bool StorageWrapper::CheckPieceHash(uint32_t piece, const uint8_t* data) const {
  uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
  Quorvane::Hash::SHA1(digest, data, GetPieceSize(piece));
  // The digests lie back to back, 20 bytes each, so that of piece 3 starts at byte 60. data must
  // hold the whole piece.
  return std::memcmp(digest, hashes_.data() + static_cast<size_t>(piece) * sizeof digest, sizeof digest) == 0;
}

void StorageWrapper::MarkPresent(uint32_t piece) {
  // Without this a second call would subtract the piece from bytesLeft_ again.
  if (present_.Get(piece)) return;
  present_.Set(piece, true);
  bytesLeft_ -= GetPieceSize(piece);
  // A piece with a dummy share counts as present but is not announced.
  announced_.Set(piece, AllSegments(piece, [](int kind) { return kind != kStorageDummy; }));
}

void StorageWrapper::ClearPiece(uint32_t piece) {
  // bytesLeft_ grows only if the piece had been counted as present; Initialize also calls this for
  // pieces that never were.
  if (present_.Get(piece)) {
    present_.Set(piece, false);
    bytesLeft_ += GetPieceSize(piece);
  }
  verified_.Set(piece, false);
  announced_.Set(piece, false);
  const uint64_t offset = static_cast<uint64_t>(piece) * pieceLength_;
  const uint64_t length = GetPieceSize(piece);
  for (const FileSlot& slot : files_) {
    const uint64_t size = slot.file->GetSize();
    if (slot.start >= offset + length || slot.start + size <= offset) continue;
    // Only the overlap is forgotten, in the file's own offsets: for piece bytes 40 to 80 and a
    // file at 30 to 50, that is 10 bytes from 10. Neighbouring pieces keep theirs.
    const uint64_t from = std::max(offset, slot.start);
    const uint64_t to = std::min(offset + length, slot.start + size);
    slot.file->Forget(from - slot.start, to - from);
  }
}

// Finds or starts the record of a piece under way. The reference points into partial_ and ends
// when the piece is erased there.
StorageWrapper::PartialPiece& StorageWrapper::PartialFor(uint32_t piece) {
  auto found = partial_.find(piece);
  if (found != partial_.end()) return found->second;
  PartialPiece& partial = partial_[piece];
  partial.size = GetPieceSize(piece);
  const uint64_t remainder = partial.size % blockSize_;
  partial.blockCount = static_cast<uint32_t>(partial.size / blockSize_ + (remainder != 0));
  if (remainder == 0) {
    partial.nominal = static_cast<uint32_t>(partial.size / partial.blockCount);
  } else {
    // A piece smaller than one block is a single block of its own size. Otherwise the full blocks
    // share what is left without the remainder: (40000 - 7232) / 2 = 16384.
    partial.nominal = partial.blockCount == 1 ? static_cast<uint32_t>(remainder)
                                              : static_cast<uint32_t>((partial.size - remainder) / (partial.blockCount - 1));
  }
  partial.received = PieceBitfield(partial.blockCount);
  partial.requested = PieceBitfield(partial.blockCount);
  return partial;
}

bool StorageWrapper::HasRequests(uint32_t piece) {
  if (piece >= pieceCount_ || present_.Get(piece)) return false;
  auto found = partial_.find(piece);
  if (found == partial_.end()) {
    // Asking starts the piece's record, and with no block requested yet the answer is yes.
    PartialFor(piece);
    return true;
  }
  return !found->second.requested.HasAll();
}

bool StorageWrapper::NewBlockRequest(uint32_t piece, uint32_t* begin, uint32_t* length) {
  if (piece >= pieceCount_) return false;
  PartialPiece& partial = PartialFor(piece);
  // Once every block has been requested, those not yet received are given out again: with three
  // requested and block 0 here, the next is block 1.
  const bool allRequested = partial.requested.HasAll();
  uint32_t chosen = partial.blockCount - 1;
  for (uint32_t block = 0; block < partial.blockCount; ++block) {
    if (!partial.received.Get(block) && (allRequested || !partial.requested.Get(block))) {
      chosen = block;
      break;
    }
  }
  partial.requested.Set(chosen, true);
  *begin = chosen * partial.nominal;
  *length = partial.BlockLength(chosen);
  return true;
}

bool StorageWrapper::NeedsBlock(uint32_t piece, uint32_t begin, uint32_t length) const {
  if (piece >= pieceCount_ || present_.Get(piece)) return false;
  const auto found = partial_.find(piece);
  if (found == partial_.end()) return true;  // not under way: every block is wanted
  const PartialPiece& partial = found->second;
  if (partial.nominal == 0 || begin % partial.nominal != 0) return false;
  const uint32_t block = begin / partial.nominal;
  // Offset and length must match one block exactly; a part of a block is refused.
  return block < partial.blockCount && length == partial.BlockLength(block) && !partial.received.Get(block);
}

void StorageWrapper::RequestLost(uint32_t piece, uint32_t begin, uint32_t length) {
  (void)length;
  auto found = partial_.find(piece);
  if (found == partial_.end() || found->second.nominal == 0) return;
  found->second.requested.Set(begin / found->second.nominal, false);
}

bool StorageWrapper::IsEndgame() const {
  for (uint32_t piece = 0; piece < pieceCount_; ++piece) {
    if (present_.Get(piece)) continue;
    auto found = partial_.find(piece);
    // A missing piece that was never started still has blocks to request, so this is not the
    // endgame. With nothing missing the answer is true.
    if (found == partial_.end() || !found->second.requested.HasAll()) return false;
  }
  return true;
}

int StorageWrapper::VerifyAndWrite(uint32_t piece, const uint8_t* data) {
  // Hashed before the write, so data that fails never reaches the files.
  if (!CheckPieceHash(piece, data)) {
    lastError_ = Text("piece %" PRIu32 " failed its check", piece);
    return kBlockHashMismatch;
  }
  const StorageFile* failed = nullptr;
  // The file operations take the data as writable bytes; a write never changes them.
  if (!TransferOverFiles(static_cast<uint64_t>(piece) * pieceLength_, const_cast<uint8_t*>(data), GetPieceSize(piece),
                         Transfer::kWrite, &failed)) {
    lastError_ = Text("could not write piece %" PRIu32 " to %s", piece, failed != nullptr ? failed->GetPath().c_str() : "?");
    return kBlockWriteFailed;
  }
  MarkPresent(piece);
  verified_.Set(piece, true);
  return kBlockDone;
}

// A whole piece in one call skips the buffer and is checked at once. Smaller blocks collect in
// memory, and the last one to arrive triggers the check and the write.
int StorageWrapper::StoreBlock(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length) {
  if (piece >= pieceCount_) return kBlockOutside;
  const uint64_t size = GetPieceSize(piece);
  if (begin == 0 && length == size) {
    if (present_.Get(piece)) return kBlockDone;
    const int result = VerifyAndWrite(piece, data);
    auto found = partial_.find(piece);
    if (result == kBlockDone) {
      if (found != partial_.end()) partial_.erase(found);
    } else if (found != partial_.end()) {
      // After a failure nothing shows which block was bad, so all are to be requested and received
      // again.
      found->second.received = PieceBitfield(found->second.blockCount);
      found->second.requested = PieceBitfield(found->second.blockCount);
    }
    return result;
  }
  if (present_.Get(piece)) {
    // Still one of the piece's blocks, or the peer is not telling the truth.
    return begin < size && length <= size - begin ? kBlockDone : kBlockOutside;
  }
  PartialPiece& partial = PartialFor(piece);
  const uint32_t block = partial.nominal == 0 ? UINT32_MAX : begin / partial.nominal;
  if (block >= partial.blockCount || begin % partial.nominal != 0 || length != partial.BlockLength(block)) {
    lastError_ = Text("block %" PRIu32 ",%" PRIu32 ",%" PRIu32 " is no block of the piece", piece, begin, length);
    return kBlockOutside;
  }
  if (partial.buffer == nullptr) {
    // Not zeroed: every byte is a block's before the piece is checked.
    partial.buffer.reset(static_cast<uint8_t*>(Quorvane::Memory::AllocateUnchecked(partial.size)));
    if (partial.buffer == nullptr) {
      lastError_ = Text("no memory for piece %" PRIu32, piece);
      return kBlockWriteFailed;
    }
  }
  std::memcpy(partial.buffer.get() + begin, data, length);
  partial.received.Set(block, true);
  // kBlockDone here means only that the block is in memory; nothing is on disk yet.
  if (!partial.received.HasAll()) return kBlockDone;
  const int result = VerifyAndWrite(piece, partial.buffer.get());
  if (result == kBlockDone) {
    // Frees the buffer and ends the partial reference, which must not be used after this.
    partial_.erase(piece);
  } else {
    // The buffer is kept, and the next attempt writes over it.
    partial.received = PieceBitfield(partial.blockCount);
    partial.requested = PieceBitfield(partial.blockCount);
  }
  return result;
}

int StorageWrapper::ReadBlock(uint32_t piece, uint32_t begin, uint32_t length, uint8_t* out) {
  if (piece >= pieceCount_) return kBlockOutside;
  const uint64_t size = GetPieceSize(piece);
  // Written as a subtraction because begin + length could wrap in 32 bits.
  if (begin > size || length > size - begin) return kBlockOutside;
  if (!present_.Get(piece)) return kBlockNotPresent;
  const uint64_t start = static_cast<uint64_t>(piece) * pieceLength_;
  if (verified_.Get(piece)) {
    if (TransferOverFiles(start + begin, out, length, Transfer::kRead)) return kBlockDone;
    lastError_ = Text("could not read piece %" PRIu32, piece);
    ClearPiece(piece);
    return kBlockShortRead;
  }
  // The digest covers the whole piece, so all of it is read even for a small block.
  Vector<uint8_t> buffer(size);
  if (!TransferOverFiles(start, buffer.data(), size, Transfer::kRead)) {
    lastError_ = Text("could not read piece %" PRIu32, piece);
    ClearPiece(piece);
    return kBlockShortRead;
  }
  if (!CheckPieceHash(piece, buffer.data())) {
    lastError_ = Text("piece %" PRIu32 " on disk failed its check", piece);
    ClearPiece(piece);
    return kBlockHashMismatch;
  }
  // Later reads of this piece fetch just the bytes asked for.
  verified_.Set(piece, true);
  if (length > 0) std::memcpy(out, buffer.data() + begin, length);
  return kBlockDone;
}

}  // namespace Downloader
