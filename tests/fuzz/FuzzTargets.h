// The fuzz targets of the readers of outside input (archives, patches, launcher messages,
// manifests, partial files, executables, component lists, install scripts, registry files, Ogg
// audio, MD5 lists, the downloader's INI settings). Each takes one input, must never crash, hang or leak on any input, and traps
// when a result breaks a promise of the code under test. The libFuzzer programs
// (tests/fuzz/CMakeLists.txt) call one each; the normal test suite replays the committed corpora
// and every crash found so far through them (FuzzRegressions_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// A broken promise: stop here so that the fuzzer keeps the input.
#define QV_FUZZ_CHECK(condition) \
  do {                           \
    if (!(condition)) __builtin_trap(); \
  } while (0)

namespace QuorvaneFuzz {

// Byte 0: mode (bit 0 imploded entry, bit 1 round trip of the rest through each compressor);
// bytes 1 to 3: the raw length expected, little-endian, at most 256 KiB; then the stored block.
int Decompress(const uint8_t* data, size_t size);
// A patch in memory: recognised, its transform read, its source checked and applied.
int PatchParse(const uint8_t* data, size_t size);
// Byte 0: the BET attribute bits kept (MD5, CRC32, file time, verify mark, patch mark); bytes
// 1 to 4: the HET's length, little-endian, modulo what follows; then the HET, then the BET.
int HetBetParse(const uint8_t* data, size_t size);
// Byte 0: the open mode (kOpenMode bits); then the container, opened from memory, every file its
// listfile names read in full and at ranges.
int OpenArchiveFromMemory(const uint8_t* data, size_t size);
inline constexpr uint8_t kOpenModeExtendedTables = 0x01;
inline constexpr uint8_t kOpenModeLastHeader = 0x02;
inline constexpr uint8_t kOpenModeTablesAtOpen = 0x04;
inline constexpr uint8_t kOpenModeKeepAttributes = 0x08;  // with the extended tables
inline constexpr uint8_t kOpenModeNoScan = 0x10;
inline constexpr uint8_t kOpenModeAuthenticate = 0x20;
// Byte 0 bit 0 clear: a listfile text follows, parsed, written again and parsed again. Set:
// bytes 1 and 2 are a block count, then an attributes entry for it.
int ListfileAttributesParse(const uint8_t* data, size_t size);
// Bytes 0 to 3: the container's length, modulo what follows; then the container, then its
// write-cache backup. The backup is recovered, then the archive opened and read.
int WriteCacheBackupRecovery(const uint8_t* data, size_t size);
// A stream of launcher-channel messages, read one after another as the read thread reads its
// socket; each message taken is written again and read back.
int ChannelMessagesParse(const uint8_t* data, size_t size);

// The file, read through fmemopen: the component section looked for and read as Mach-O and as
// ELF, and a section found parsed as a component list.
int ExecutableSectionRead(const uint8_t* data, size_t size);
// Byte 0 bit 0 clear: a component list follows; set: a version-query reply for two requested
// records.
int ComponentXmlParse(const uint8_t* data, size_t size);

// An install script (and the same bytes as a symbol-table file) read from memory.
int InstallScriptParse(const uint8_t* data, size_t size);
// Byte 0: the key the file belongs to (modulo 3); then a registry-emulation preference file.
int RegistryFileParse(const uint8_t* data, size_t size);

// Byte 0: the kind (0 an item manifest from a server, 1 a file manifest from a server, 2 and 3 an
// item manifest from a local file); then the text. Chained manifests are never fetched.
int ManifestParse(const uint8_t* data, size_t size);
// Bytes 0 to 3: the expected data size (below 1 MiB), bytes 4 to 7 the file version (byte 0 bit
// 0 set: the trailer's own, bit 1 set: lockless); then the file, loaded as a partial file.
int PartialTrailerLoad(const uint8_t* data, size_t size);
// An Ogg Vorbis file decoded into a WAV image through both of the decoder's read callbacks.
int OggToWav(const uint8_t* data, size_t size);
// The interleaved MD5 list reader over the input as an archive entry.
int InterleavedMD5ListRead(const uint8_t* data, size_t size);
// The downloader's INI settings (the server configuration) read from the input.
int IniSettingsParse(const uint8_t* data, size_t size);

struct Target {
  const char* name;  // the corpus folder under tests/fuzz/corpus/ and tests/fuzz/regressions/
  int (*run)(const uint8_t* data, size_t size);
};

inline constexpr Target kTargets[] = {
    {"decompress", &Decompress},
    {"patch", &PatchParse},
    {"het_bet", &HetBetParse},
    {"open_archive", &OpenArchiveFromMemory},
    {"listfile_attributes", &ListfileAttributesParse},
    {"write_cache_backup", &WriteCacheBackupRecovery},
    {"channel_messages", &ChannelMessagesParse},
    {"executable_section", &ExecutableSectionRead},
    {"component_xml", &ComponentXmlParse},
    {"install_script", &InstallScriptParse},
    {"registry_file", &RegistryFileParse},
    {"manifest", &ManifestParse},
    {"partial_trailer", &PartialTrailerLoad},
    {"ogg_to_wav", &OggToWav},
    {"md5_list", &InterleavedMD5ListRead},
    {"ini_settings", &IniSettingsParse},
};

}  // namespace QuorvaneFuzz
