// The fuzz targets of the readers of outside input (archives, patches, launcher messages,
// manifests, server replies, partial files, executables, component files, install scripts and
// the installer's other documents, commit journals, registry files, Ogg audio, MD5 lists, the
// downloader's INI settings, peer-wire streams, ".part" files). Each takes one input, reaches its
// readers through the functions their callers use, must never crash, hang or leak on any input,
// and traps when a result breaks a promise of the code under test. Each runs in the scratch folder
// (targets/Scratch.h), which it leaves empty. The libFuzzer programs (tests/fuzz/CMakeLists.txt)
// call one each; the normal test suite replays the committed corpora and every crash found so far
// through them (FuzzRegressions_test.cpp).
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
// Byte 0: bits 0 to 4 the BET attribute bits kept (MD5, CRC32, file time, verify mark, patch
// mark), bit 5 tables stored compressed, bit 6 classic tables out of reach; bytes 1 to 4: the
// HET's length, little-endian, modulo what follows; then the HET, then the BET. The tables are
// parsed alone, then as the extended tables of an archive, which is opened and read.
int HetBetParse(const uint8_t* data, size_t size);
// Byte 0: the open mode (kOpenMode bits). With kOpenModeKey: a public key, its modulus length
// (2 bytes, little-endian), modulus, exponent length (1 byte), exponent, least significant byte
// first. Then the container, opened from memory, every file its listfile names read in full and
// at ranges; with kOpenModePatchPair, the base container's length (4 bytes), the base, and the
// patch archive above it, whose files read through both.
int OpenArchiveFromMemory(const uint8_t* data, size_t size);
inline constexpr uint8_t kOpenModeExtendedTables = 0x01;
inline constexpr uint8_t kOpenModeLastHeader = 0x02;
inline constexpr uint8_t kOpenModeTablesAtOpen = 0x04;
inline constexpr uint8_t kOpenModeKeepAttributes = 0x08;  // with the extended tables
inline constexpr uint8_t kOpenModeNoScan = 0x10;
inline constexpr uint8_t kOpenModeAuthenticate = 0x20;  // with the key when there is one
inline constexpr uint8_t kOpenModePatchPair = 0x40;
inline constexpr uint8_t kOpenModeKey = 0x80;
// Byte 0 bit 0 clear: a listfile text follows, parsed, written again and parsed again, then the
// "(names)" of an archive. Set: bytes 1 and 2 are a block count, then an attributes entry for
// it, then the same bytes as the "(fileinfo)" of an archive (targets/ArchiveTemplate.h).
int ListfileAttributesParse(const uint8_t* data, size_t size);
// Bytes 0 to 3: the container's length, modulo what follows; then the container, then its
// write-cache backup. The backup is recovered, then the archive opened and read.
int WriteCacheBackupRecovery(const uint8_t* data, size_t size);
// A stream of launcher-channel messages, read one after another as the read thread reads its
// socket; each message taken is written again and read back.
int ChannelMessagesParse(const uint8_t* data, size_t size);
// The same stream as a launcher sends it to a connected channel that made three requests:
// replies and messages reach their functions and handlers, and the stream's end ends the
// connection.
int LauncherChannelStream(const uint8_t* data, size_t size);

// The file, read through fmemopen: the component section looked for and read as Mach-O and as
// ELF, and a section found parsed as a component list.
int ExecutableSectionRead(const uint8_t* data, size_t size);
// Byte 0 bit 0 clear: a component list follows; set: a version-query reply for two requested
// records.
int ComponentXmlParse(const uint8_t* data, size_t size);
// Byte 0 modulo 5: where the rest lies for a component locator to read it: a bundle's component
// list (bit 7 the other decode type), a game bundle's Info.plist (also the executable it names),
// an offset file, an executable, a list in an archive.
int ComponentFilesRead(const uint8_t* data, size_t size);

// An install script read from memory with its directives' media at hand (and the same bytes as a
// symbol-table file).
int InstallScriptParse(const uint8_t* data, size_t size);
// Byte 0 modulo 3: an install script and symbol-table file from a disk file, from an archive, or
// a symbol-table file from an archive's installer data.
int XmlLoaders(const uint8_t* data, size_t size);
// An "installerpatch.lst", parsed and loaded from an archive.
int InstallerPatchListRead(const uint8_t* data, size_t size);
// The uninstall data of an earlier installation, rewritten for this one and read again.
int UninstallXmlUpdate(const uint8_t* data, size_t size);
// The AppleDouble sidecar of a file, read, written again and moved with its file.
int AppleDoubleRead(const uint8_t* data, size_t size);
// A commit journal ('@' the game folder) recovered in a scratch game folder.
int CommitJournalRecover(const uint8_t* data, size_t size);
// Byte 0: the key the file belongs to (modulo 3); then a registry-emulation preference file,
// parsed alone and read through the registry.
int RegistryFileParse(const uint8_t* data, size_t size);

// Byte 0 modulo 6: the kind (0 an item manifest from a server, 1 a file manifest from a server,
// 2 and 3 an item manifest from a local file, 4 a source manifest and 5 a transport manifest from
// a server); then the text, and after each kPartSeparator the text the next chained manifest
// fetched gets.
int ManifestParse(const uint8_t* data, size_t size);
// Bytes 0 to 3: the request; then the loopback HTTP server's replies (kPartSeparator between).
int HttpTransfer(const uint8_t* data, size_t size);
// The version service's reply, then the repair configuration (kPartSeparator between).
int StreamingManifestReplies(const uint8_t* data, size_t size);
// Bytes 0 to 3: the expected data size (at most the input's size and 4 KiB more), bytes 4 to 7
// the file version (byte 0 bit 0 set: the trailer's own, bit 1 set: lockless); then the file,
// loaded as a partial file.
int PartialTrailerLoad(const uint8_t* data, size_t size);
// An Ogg Vorbis file decoded into a WAV image through both of the decoder's read callbacks.
int OggToWav(const uint8_t* data, size_t size);
// The interleaved MD5 list reader over the input as an archive entry.
int InterleavedMD5ListRead(const uint8_t* data, size_t size);
// The download engine's bencode decoder, as any value and as a top-level dictionary; what reads
// writes back canonically and reads again.
int BencodeDecode(const uint8_t* data, size_t size);
// A response file read by the metainfo reader; what it accepts keeps the reader's promises.
int MetainfoParse(const uint8_t* data, size_t size);
// Byte 0: the size of each delivery (0: all at once); byte 1: bit 0 a reset instead of the
// server's close, bits 4 to 7 the body's cap (2^n bytes); then an HTTP reply, read as it arrives.
int HttpReplyRead(const uint8_t* data, size_t size);
// A patch command file against a game folder that does not exist.
int PatchCommandParse(const uint8_t* data, size_t size);
// Byte 0: which list readers see the rest after the patch list (PatchLists.cpp); then the text.
int PatchListParse(const uint8_t* data, size_t size);
// The downloader's INI settings: the input as the local copy of the server configuration, read
// as the session start reads it, and by the speed profiles.
int IniSettingsParse(const uint8_t* data, size_t size);
// A peer's whole byte stream to a connection of the download engine: byte 0 the piece count
// (modulo 16, plus 1), byte 1 the piece length (2^(10 + n modulo 7)), bytes 2 and 3 the last
// piece's size, byte 4 the store's block size (2^(9 + n modulo 6)), byte 5 the size of each
// delivery (0: all at once); then the handshake and the messages, cut, checked and acted on by
// a piece store whose download is zeros.
// A tracker's announce reply, read as the tracker client reads it, and as a compact peer list.
int TrackerReplyParse(const uint8_t* data, size_t size);
// A peer's bytes through our connection manager on a real loopback connection: byte 0 may put
// our info hash or our own peer id into the handshake and sets how the rest is cut into data
// events (targets/PeerHandshake.cpp).
int PeerHandshakeStream(const uint8_t* data, size_t size);
int PeerWireStream(const uint8_t* data, size_t size);
// Bytes 0 and 1: a loose file's size (big-endian, modulo what follows and 4 KiB more); then its
// ".part" file, scanned at open, read where it holds the data, and filled to the finished file.
int PartRecordsOpen(const uint8_t* data, size_t size);
// The downloader's strings files: each part (kPartSeparator between) one language's file, read
// alone and then as the string table, whose texts are looked up and used as formats.
int StringsFilesRead(const uint8_t* data, size_t size);
// Byte 0: which of the game's files the working folder holds (bit 0 the interface archive with
// part 0 as its "kor.ini", bit 1 part 1 as "CFG/Config.cfg", bit 2 a streaming manifest, bits 3
// to 7 the language archive made); part 2, when given, the game bundle's Info.plist. The game's
// locale detected, and its version read.
int GameLocaleDetect(const uint8_t* data, size_t size);
// Byte 0: the skin locale (targets/SkinArchive.cpp); then the skin archive's pictures, one part
// each in its place, read by name and decoded as the interface reads them.
int SkinArchiveRead(const uint8_t* data, size_t size);
// Byte 0: the URL's form (modulo 3) and bit 2 a '/' before part 0, the rest of the URL after the
// loopback server's address; then the server's replies (kPartSeparator between), one per
// connection, asked for through the downloader's HTTP/1.0 client.
int HttpGetRequest(const uint8_t* data, size_t size);
// One announce of the tracker client to the loopback server: byte 0 bits 0 and 1 the event,
// bit 2 a background run, bit 3 peer-to-peer off, bit 4 a session that stops, bit 5 no local
// address; part 0 the session's key, then the server's replies (kPartSeparator between).
int TrackerAnnounce(const uint8_t* data, size_t size);
// The installer's conditions as start-up and a run set them: part 0 the product data, part 1 the
// pages' texts, part 2 the launcher's run conditions (comma-separated), part 3 an install script
// that tests them (kPartSeparator between).
int InstallConditionsSet(const uint8_t* data, size_t size);
// The background server's reply about the next patch's metainfo: byte 0 the cache, the body's
// status and deliveries (targets/BackgroundReply.cpp), part 0 the check's headers, part 1 the body.
int BackgroundReplyRead(const uint8_t* data, size_t size);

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
    {"launcher_channel", &LauncherChannelStream},
    {"executable_section", &ExecutableSectionRead},
    {"component_xml", &ComponentXmlParse},
    {"component_files", &ComponentFilesRead},
    {"install_script", &InstallScriptParse},
    {"xml_loaders", &XmlLoaders},
    {"installer_patch_list", &InstallerPatchListRead},
    {"uninstall_xml", &UninstallXmlUpdate},
    {"apple_double", &AppleDoubleRead},
    {"commit_journal", &CommitJournalRecover},
    {"registry_file", &RegistryFileParse},
    {"manifest", &ManifestParse},
    {"http_transfer", &HttpTransfer},
    {"streaming_manifest", &StreamingManifestReplies},
    {"partial_trailer", &PartialTrailerLoad},
    {"ogg_to_wav", &OggToWav},
    {"md5_list", &InterleavedMD5ListRead},
    {"bencode", &BencodeDecode},
    {"metainfo", &MetainfoParse},
    {"http_reply", &HttpReplyRead},
    {"patch_commands", &PatchCommandParse},
    {"patch_lists", &PatchListParse},
    {"ini_settings", &IniSettingsParse},
    {"peer_wire", &PeerWireStream},
    {"part_records", &PartRecordsOpen},
    {"tracker_reply", &TrackerReplyParse},
    {"peer_handshake", &PeerHandshakeStream},
    {"strings_files", &StringsFilesRead},
    {"game_locale", &GameLocaleDetect},
    {"skin_archive", &SkinArchiveRead},
    {"http_get", &HttpGetRequest},
    {"tracker_announce", &TrackerAnnounce},
    {"install_conditions", &InstallConditionsSet},
    {"background_reply", &BackgroundReplyRead},
};

}  // namespace QuorvaneFuzz
