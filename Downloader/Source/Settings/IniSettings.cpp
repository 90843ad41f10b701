/*
 * Reads settings text into a map from "[section]key" to value. Read takes a file in blocks and
 * Parse a buffer in memory, both through one LineParser that carries an unfinished line from one
 * Feed to the next. Finish must follow the last Feed, or a final line without a line end is lost.
 */
#include "Downloader/IniSettings.h"

#include "Quorvane/Sys/File.h"
#include "Settings/LeadingNumber.h"

namespace Downloader {

namespace {

using Text = Quorvane::STL::String;

// The longest line read at once; the rest of a longer line is read as the next line.
constexpr size_t kLineLimit = 255;

class LineParser {
 public:
  explicit LineParser(IniSettingsMap& map) : map_(map) {}

  void Feed(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const char c = bytes[i];
      ++taken_;
      // Drops carriage returns and tabs too; the cast keeps bytes above 127 where char is signed.
      if (static_cast<unsigned char>(c) >= 32) line_.push_back(c);
      if (c == '\n' || taken_ == kLineLimit) EndLine();
    }
  }

  void Finish() {
    if (taken_ > 0) EndLine();
  }

 private:
  void EndLine() {
    taken_ = 0;
    if (!line_.empty() && line_[0] != ';') {
      if (line_[0] == '[') {
        // The brackets stay in the name, so "Port=80" under "[Main]" is stored as "[Main]Port".
        section_ = line_;
      } else if (const size_t equals = line_.find('='); equals != Text::npos) {
        Text key = section_;
        key.append(line_, 0, equals);
        // emplace keeps an entry that is already there: the first occurrence wins.
        map_.emplace(std::move(key), Text(line_, equals + 1));
      }
    }
    line_.clear();
  }

  IniSettingsMap& map_;
  Text section_;
  Text line_;
  size_t taken_ = 0;  // bytes of the current line read so far, control characters included
};

}  // namespace

bool IniSettings::Read(const char* path, IniSettingsMap& map) {
  map.clear();
  Quorvane::File::StreamRecord* file = nullptr;
  if (path == nullptr || !Quorvane::File::IsPlainFile(path) ||
      !Quorvane::File::Open(path, Quorvane::File::OpenRead | Quorvane::File::OpenReadShared, &file))
    return false;
  LineParser parser(map);
  char buffer[16384];
  bool ok = true;
  for (;;) {
    // Holds the buffer size going in and the bytes read coming out, so it is set again for each
    // block.
    uint32_t count = sizeof buffer;
    if (!Quorvane::File::Read(file, buffer, &count)) {
      ok = false;
      break;
    }
    if (count == 0) break;
    parser.Feed(buffer, count);
  }
  Quorvane::File::Close(file);
  if (!ok) {
    // A failed read leaves an empty map rather than the settings read up to that point.
    map.clear();
    return false;
  }
  parser.Finish();
  return true;
}

void IniSettings::Parse(const void* bytes, size_t size, IniSettingsMap& map) {
  map.clear();
  LineParser parser(map);
  if (bytes != nullptr) parser.Feed(static_cast<const char*>(bytes), size);
  parser.Finish();
}

// A missing key gives -1, while a value without digits gives 0.
int32_t GetIniInt(const IniSettingsMap& map, const char* key) {
  if (key == nullptr || key[0] == '\0') return -1;
  const auto found = map.find(Text(key));
  if (found == map.end()) return -1;
  return LeadingDecimal(found->second.c_str());
}

IniSettingsMap& GetIniSettings() {
  static IniSettingsMap settings;
  return settings;
}

}  // namespace Downloader
