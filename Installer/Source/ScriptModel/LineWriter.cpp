/*
 * Collects text in memory and writes it to a file in larger blocks. Text is written once the
 * buffer reaches kBufferSize, on Flush, or on Close, which the destructor also calls.
 */
#include "ScriptModel/LineWriter.h"

#include "Quorvane/Vakra/ZFile.h"

LineWriter::LineWriter() { buffer_.reserve(kBufferSize); }

LineWriter::~LineWriter() { Close(); }

InstallerStatus LineWriter::Open(const char* path) {
  InstallerStatus status = InstallerFile::Open(path);
  if (status.level < InstallerStatus::kError) ZFileSetFilePointer(Handle(), 0, nullptr, 2);
  return status;
}

InstallerStatus LineWriter::Write(const Quorvane::STL::String& text) {
  buffer_ += text;
  // Success here may mean only that the text was buffered; a write error can surface in a later
  // call or in Close.
  if (buffer_.size() < kBufferSize) return InstallerStatus();
  return Flush();
}

InstallerStatus LineWriter::WriteLine(const Quorvane::STL::String& text) {
  Quorvane::STL::String line;
  line.reserve(text.size() + 2);
  line += text;
  line += "\r\n";
  return Write(line);
}

InstallerStatus LineWriter::Flush() {
  if (!IsOpen() || buffer_.empty()) return InstallerStatus();
  InstallerStatus status = Overwrite(static_cast<int>(buffer_.size()), buffer_.data());
  buffer_.clear();  // what a failed write held is dropped
  return status;
}

InstallerStatus LineWriter::Close() {
  // Flushed first, as the write needs the file still open. The merge then keeps the worse of the
  // two results.
  InstallerStatus status = Flush();
  status.MergeWorse(InstallerFile::Close());
  return status;
}
