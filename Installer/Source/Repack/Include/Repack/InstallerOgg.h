// The installer's Ogg Vorbis to WAV entry: the same decoding as ConvertOggToWav, with a status that
// says why a file could not be decoded.
#pragma once

#include <cstdint>

#include "ScriptModel/InstallerStatus.h"
#include "Shared/OggConverter/OggConverter.h"

// Level 0 when the output holds the complete WAV image; level 3 (Action 108) otherwise.
InstallerStatus InstallerDecompressOgg(const uint8_t* data, uint32_t size, OggWavBuffer& output);
