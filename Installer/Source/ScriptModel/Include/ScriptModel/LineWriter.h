// An installer file that collects text and writes it in pieces of at least 4096 bytes, ending
// every line with CR LF. Close it through LineWriter::Close (or its destructor): InstallerFile's
// own Close does not flush.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerFile.h"

class LineWriter : public InstallerFile {
 public:
  static constexpr size_t kBufferSize = 4096;

  LineWriter();
  ~LineWriter();

  // An existing file, written at its end.
  InstallerStatus Open(const char* path);
  InstallerStatus Write(const Quorvane::STL::String& text);
  InstallerStatus WriteLine(const Quorvane::STL::String& text);
  InstallerStatus Flush();
  InstallerStatus Close();

 private:
  Quorvane::STL::String buffer_;
};
