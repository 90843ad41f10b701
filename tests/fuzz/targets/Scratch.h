// The private folder every fuzz target works in. It is made once per process under TMPDIR (or
// /tmp), the per-user data folder of the registry emulation points into it, each input runs with
// it as the working folder, and it is emptied after every input, so that no input sees what an
// earlier one left and nothing is left behind; the folder itself goes at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QuorvaneFuzz {

// Its absolute path, with every link resolved (so that paths below it compare textually).
const std::string& ScratchFolder();
// ScratchFolder() + "/" + name.
std::string ScratchPath(const std::string& name);

// Runs one input of the target inside the scratch folder and empties the folder afterwards.
int RunInScratch(int (*run)(const uint8_t* data, size_t size), const uint8_t* data, size_t size);

// Writes the whole file, making its folders; false when it cannot.
bool WriteScratchFile(const std::string& path, std::string_view bytes);
std::string ReadScratchFile(const std::string& path);

// The parts of an input separated by kPartSeparator: the targets that need more than one text
// (a manifest and the ones it names, a series of server replies) take them this way.
inline constexpr char kPartSeparator = '\x1e';
std::vector<std::string_view> SplitParts(const uint8_t* data, size_t size);

}  // namespace QuorvaneFuzz
