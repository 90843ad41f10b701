/*
 * Finds skin files in one archive that the whole process shares. Open settles on a path and opens
 * the archive, ReadFile takes files out of it by name, and LoadLocalizedResource builds the
 * candidate names for a locale and hands them to ReadFile until one yields a block. The archive's
 * state lives in the single instance, while the current locale and the text buffer are file-level
 * variables. Open must succeed before a load can find anything; until then ReadFile refuses.
 */
#include "Shared/SkinHandling/SkinResMng.h"

#include <cstdio>
#include <cstring>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Vakra/ZFile.h"

namespace {

constexpr const char* kDefaultArchiveName = "QVskin.vkr";

// The current skin locale, and the buffer LocaleToText fills. Set on the interface thread at
// start-up, before any picture is loaded.
uint32_t currentLocale = 0;
// LoadLocalizedResource fills this buffer too, so a pointer kept from LocaleToText shows another
// locale's letters after a load.
char localeText[8];

// "<folder>/<name>" into a path buffer; false when it does not fit (never a cut name, which could
// name another file).
bool FormatPath(char* out, size_t size, const char* folder, const char* name) {
  // snprintf returns the length the full text needs, without the NUL: for 1024 bytes a result of
  // 1023 fits, while 1024 means the text was cut.
  const int written = folder != nullptr ? std::snprintf(out, size, "%s/%s", folder, name) : std::snprintf(out, size, "%s", name);
  return written >= 0 && static_cast<size_t>(written) < size;
}

}  // namespace

SkinResMng* SkinResMng::Instance() {
  static SkinResMng* instance = new SkinResMng();  // never destroyed: the archive stays open for the process
  return instance;
}

void SkinResMng::SetArchiveName(const char* name) {
  if (name == nullptr || *name == '\0') name = kDefaultArchiveName;
  Quorvane::String::Copy(archiveName_, name, sizeof archiveName_);
}

bool SkinResMng::Open(const char* folder) {
  if (opened_) return true;
  if (archiveName_[0] == '\0') SetArchiveName(nullptr);
  char applicationFolder[kPathCapacity];
  if (folder == nullptr) {
    if (!Quorvane::System::GetApplicationDirectory(applicationFolder, sizeof applicationFolder)) return false;
    folder = applicationFolder;
  }
  char joined[kPathCapacity];
  Quorvane::String::JoinPath(joined, sizeof joined, folder, archiveName_);
  // The archive file wins over the bundle folder, which is asked for only when the joined path is
  // no plain file.
  if (Quorvane::File::IsPlainFile(joined)) {
    Quorvane::String::Copy(archivePath_, joined, sizeof archivePath_);
  } else if (!Quorvane::System::GetBundlePath(archivePath_, sizeof archivePath_)) {
    return false;
  }
  if (ZFileOpenArchive(archivePath_, 0, 0, &archive_)) opened_ = 1;
  return opened_ != 0;
}

// Harmless when nothing is open. The name is kept, so the next Open looks for the same archive
// unless SetArchiveName comes first.
void SkinResMng::Close() {
  if (archive_ != nullptr) ZFileCloseArchive(archive_);
  archive_ = nullptr;
  opened_ = 0;
}

bool SkinResMng::ReadFile(const char* path, uint8_t** data, uint32_t* size) {
  *data = nullptr;
  *size = 0;
  // The outputs are already cleared here, so a refused read leaves null and 0 rather than the
  // caller's old values.
  if (!opened_ || path == nullptr) return false;
  return ZFileLoadFile(archive_, path, data, size, 0, 0);
}

void SkinResMng::FreeFile(void* data) {
  if (data != nullptr) Quorvane::Memory::FreeBool(data);
}

void SkinResMng::FreeResource(void* data) { Instance()->FreeFile(data); }

uint32_t SkinResMng::SetLocale(uint32_t code) {
  const uint32_t previous = currentLocale;
  currentLocale = code;
  return previous;
}

uint32_t SkinResMng::SetLocale(const char* letters) {
  if (letters == nullptr || std::strlen(letters) != 4) return SetLocale(kEnUS);
  // The step through unsigned char keeps a byte above 0x7F from being sign-extended over the other
  // letters. "deDE" gives 0x64654445.
  const auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(letters[i])); };
  return SetLocale(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
}

uint32_t SkinResMng::CurrentLocale() { return currentLocale; }

const char* SkinResMng::LocaleToText(uint32_t code) {
  // By shifts, not by the bytes in memory: the same letters on any byte order.
  localeText[0] = static_cast<char>(code >> 24);
  localeText[1] = static_cast<char>(code >> 16);
  localeText[2] = static_cast<char>(code >> 8);
  localeText[3] = static_cast<char>(code);
  localeText[4] = '\0';
  return localeText;
}

// For "a.png", enGB tries "enGB/a.png", "enUS/a.png" and "a.png"; deDE tries only "deDE/a.png" and
// "a.png". Success is judged by the block pointer, and a name too long for the buffer skips that
// step.
uint8_t* SkinResMng::LoadLocalizedResource(const char* name, uint32_t code, uint32_t* size) {
  if (size != nullptr) *size = 0;
  if (name == nullptr || size == nullptr) return nullptr;
  if (code == 0) code = currentLocale;
  if (code == 0) code = kEnUS;
  SkinResMng* skin = Instance();
  uint8_t* data = nullptr;
  uint32_t length = 0;
  char path[kPathCapacity];
  if (FormatPath(path, sizeof path, LocaleToText(code), name)) skin->ReadFile(path, &data, &length);
  if (data == nullptr) {
    const char* second = code == kEnGB ? "enUS" : code == kEnTW ? "zhTW" : code == kEnCN ? "zhCN" : nullptr;
    if (second != nullptr && FormatPath(path, sizeof path, second, name)) skin->ReadFile(path, &data, &length);
  }
  if (data == nullptr && FormatPath(path, sizeof path, nullptr, name)) skin->ReadFile(path, &data, &length);
  if (data == nullptr) return nullptr;
  if (length == 0) {
    // An empty file counts as missing (the block is given back).
    skin->FreeFile(data);
    return nullptr;
  }
  *size = length;
  return data;
}
