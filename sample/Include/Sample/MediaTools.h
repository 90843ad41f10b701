// What the sample-media builder needs from the machine: whole files, and the Debian tools it makes
// media with (oggenc, oggdec, bsdiff, bspatch), started with an argument list and no shell, so a
// folder name never reaches a command line as text.
#pragma once

#include <string>
#include <vector>

namespace QuorvaneSample {

// Runs the program (looked up on PATH) with the arguments, its output and errors thrown away;
// true when it ran and exited with status 0.
bool RunTool(const std::vector<std::string>& arguments);
// True when the program is found on PATH.
bool HaveTool(const std::string& name);

// The file's bytes; empty when it cannot be read.
std::string ReadBytes(const std::string& path);
// Replaces the file with the bytes; false when it cannot be written whole.
bool WriteBytes(const std::string& path, const std::string& bytes);

}  // namespace QuorvaneSample
