// The skin archive: the one archive of the process that holds every picture of the skinned
// interface. It is opened once at start-up and stays open; files are read from it by name, with
// locale sub-folders ("enUS/", "deDE/", ...) tried before the archive's root.
//
// Locale codes hold four letters, the first in the most significant byte ("enUS" is 0x656E5553);
// 0 stands for "enUS" wherever a code is used.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {
struct Archive;
}

class SkinResMng {
 public:
  static constexpr uint32_t kEnUS = 0x656E5553;
  static constexpr uint32_t kEnGB = 0x656E4742;
  static constexpr uint32_t kEnTW = 0x656E5457;
  static constexpr uint32_t kEnCN = 0x656E434E;
  static constexpr int kPathCapacity = 1024;  // of the archive path and name, the NUL included

  // The process-wide record, made on first use and never destroyed.
  static SkinResMng* Instance();

  // At most 1023 characters of the name are kept; null or empty keeps "QVskin.vkr".
  void SetArchiveName(const char* name);
  // Opens the archive "<folder>/<name>" (folder null: the folder that holds the application), or,
  // when that is no file, the application's bundle folder as an on-disk archive. True at once
  // when already open; a failed open may be tried again.
  bool Open(const char* folder);
  // Closes the archive so that Open may open another (for tests that change the skin).
  void Close();
  // The whole file, in a block of the core allocator that FreeFile releases.
  bool ReadFile(const char* path, uint8_t** data, uint32_t* size);
  void FreeFile(void* data);

  static void FreeResource(void* data);
  // Stores the current skin locale; answers the one before.
  static uint32_t SetLocale(uint32_t code);
  // The same from the four letters in order ("deDE"); null stores "enUS". A text that is not
  // four letters long stores "enUS" as well.
  static uint32_t SetLocale(const char* letters);
  static uint32_t CurrentLocale();
  // The four letters of the code, in a static buffer valid until the next call.
  static const char* LocaleToText(uint32_t code);
  // The resource's bytes (to be freed with FreeResource) and size, or null when it is missing,
  // empty or its name is too long: looked up under the locale's folder (code 0: the current
  // locale), then for enGB, enTW and enCN under enUS, zhTW and zhCN, then at the root.
  static uint8_t* LoadLocalizedResource(const char* name, uint32_t code, uint32_t* size);

  bool IsOpen() const { return opened_ != 0; }
  const char* ArchivePath() const { return archivePath_; }
  const char* ArchiveName() const { return archiveName_; }

 private:
  SkinResMng() = default;

  char archivePath_[kPathCapacity] = {};
  char archiveName_[kPathCapacity] = {};
  uint8_t opened_ = 0;
  Quorvane::Vakra::Archive* archive_ = nullptr;
};
