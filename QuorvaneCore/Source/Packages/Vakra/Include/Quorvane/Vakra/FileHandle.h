// A counted reference to an I/O stream. The ZFile API hands out pointers to heap cells that
// hold one; a cell whose handle holds no stream is an empty handle.
#pragma once

namespace System_Vakra {

struct IOStream;

class FileHandle {
 public:
  FileHandle() = default;
  // Takes a new reference on the stream (none for null).
  explicit FileHandle(IOStream* stream);
  FileHandle(const FileHandle& other);
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(const FileHandle& other);
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();

  IOStream* Stream() const { return stream_; }
  bool Empty() const { return stream_ == nullptr; }
  // Gives back the reference; the handle is empty afterwards.
  void Reset();

 private:
  IOStream* stream_ = nullptr;
};

// A new heap cell with one new reference on the stream (an empty cell for null).
FileHandle* NewFileHandle(IOStream* stream);
// Releases the cell's stream and frees the cell; null is accepted.
void DeleteFileHandle(FileHandle* handle);
// The handle takes a reference on the source's stream, then gives back its previous one.
void AssignStream(FileHandle* handle, const FileHandle* source);

}  // namespace System_Vakra
