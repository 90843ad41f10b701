// Reading a preference file whole, and replacing one so that no reader or crash sees it cut.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "ZRegInternal.h"

namespace ZReg {

namespace {

// Maps a path to the spelling found on disk, then reads, replaces or deletes that file. A
// replacement is built under a sibling name carrying the pid and a counter, flushed, closed and
// only then renamed over the target, so a failed step leaves the old content in place. That same
// name pattern lets the two sweeps recognise leftovers and delete those whose process has gone.
// The descriptor wrapper closes on early returns, while its explicit close reports the error the
// destructor drops.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    // Cleared before closing, so the destructor can't close a number that another thread may have
    // been given since.
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, otherwise a write that makes no progress would loop forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Keeps names apart between threads of one process; the pid keeps processes apart.
std::atomic<uint32_t> gTemporaryCounter{0};

}  // namespace

// Names are case-insensitive on this system: a file already there under another spelling is the
// one meant, and keeps its spelling.
Quorvane::STL::String ExistingSpelling(const char* path) {
  Quorvane::STL::String result(path);
  struct stat status;
  // An exact match wins, and the folder is scanned only without one. Just the last path component
  // is compared without case.
  if (lstat(path, &status) == 0) return result;
  const size_t slash = result.rfind('/');
  if (slash == Quorvane::STL::String::npos) return result;
  const Quorvane::STL::String folder = result.substr(0, slash);
  const char* name = path + slash + 1;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return result;
  while (const dirent* entry = readdir(directory)) {
    if (strcasecmp(entry->d_name, name) == 0) {
      result = folder + "/" + entry->d_name;
      break;
    }
  }
  closedir(directory);
  return result;
}

namespace {

// The pid of a writer's temporary name "<stem>.<pid>.<counter>.tmp" when the stem passes, else 0.
long TemporaryOwner(const char* text, size_t stemLength) {
  // The caller must have matched stemLength characters already, so this reads at worst the
  // terminator. With stem "a.prefs" (7), "a.prefs.41.3.tmp" gives 41, while
  // "a.prefs.commit.41.3.tmp" gives 0 because "commit" is no number.
  if (text[stemLength] != '.') return 0;
  const char* at = text + stemLength + 1;
  char* end = nullptr;
  const long pid = std::strtol(at, &end, 10);
  if (end == at || *end != '.' || pid <= 0) return 0;
  at = end + 1;
  std::strtoul(at, &end, 10);
  if (end == at || std::strcmp(end, ".tmp") != 0) return 0;
  return pid;
}

bool OwnerGone(long pid) {
  // Signal 0 only probes. A process we may not signal fails with EPERM but still exists, so only
  // ESRCH counts as gone.
  return pid != Quorvane::System::GetProcessId() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The temporary siblings of a file that processes no longer running left behind when they were
// killed while writing it: "<name>.<pid>.<counter>.tmp", exactly. Swept once per file and process.
void SweepStaleTemporaries(const Quorvane::STL::String& folder, const char* name) {
  static Quorvane::Thread::Mutex mutex;
  static Quorvane::STL::Set<Quorvane::STL::String> swept;
  {
    Quorvane::Thread::ScopedLock lock(mutex);
    // The key is recorded before the scan, so a folder that can't be opened isn't tried again. The
    // lock covers the set alone, not the directory walk.
    if (!swept.insert(folder + "/" + name).second) return;
  }
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return;
  const size_t length = std::strlen(name);
  while (const dirent* entry = readdir(directory)) {
    const char* text = entry->d_name;
    if (std::strncmp(text, name, length) != 0) continue;
    const long pid = TemporaryOwner(text, length);
    if (pid != 0 && OwnerGone(pid)) unlinkat(dirfd(directory), text, 0);
  }
  closedir(directory);
}

}  // namespace

void RemoveStaleTemporaries(const char* folder) {
  DIR* directory = opendir(folder);
  if (directory == nullptr) return;
  constexpr char kPrefix[] = "com.quorvane.";
  while (const dirent* entry = readdir(directory)) {
    const char* text = entry->d_name;
    if (std::strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) continue;
    // The stem is the preference file's name, staged or not.
    for (const char* stemEnd : {".prefs.commit.", ".prefs."}) {
      const char* found = std::strstr(text, stemEnd);
      if (found == nullptr) continue;
      // The stem stops before the ending's last dot. In "com.quorvane.a.prefs.12.0.tmp" the ending
      // starts at 14 and has 7 characters, giving 20, the dot before the pid.
      const long pid = TemporaryOwner(text, static_cast<size_t>(found - text) + std::strlen(stemEnd) - 1);
      if (pid != 0 && OwnerGone(pid)) unlinkat(dirfd(directory), text, 0);
      break;
    }
  }
  closedir(directory);
}

ReadResult ReadPreferenceFile(const char* path, Quorvane::STL::Vector<uint8_t>& out) {
  out.clear();
  Descriptor file(open(ExistingSpelling(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::kMissing : ReadResult::kFailed;
  struct stat status;
  // Checked on the open descriptor, so type and size belong to the very file being read.
  if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return ReadResult::kFailed;
  if (static_cast<uint64_t>(status.st_size) > kMaxPreferenceFile) return ReadResult::kFailed;
  out.resize(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = read(file.Get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadResult::kFailed;
    if (n == 0) break;  // shorter than it was a moment ago
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return ReadResult::kRead;
}

bool ReplacePreferenceFile(const char* givenPath, const Quorvane::STL::String& bytes) {
  // Without this, the rename would add a second file differing only in case.
  const Quorvane::STL::String existing = ExistingSpelling(givenPath);
  const char* path = existing.c_str();
  char folder[1024];
  Quorvane::String::Copy(folder, path, sizeof folder);
  char* slash = std::strrchr(folder, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  if (!Quorvane::File::IsDirectory(folder) && !Quorvane::File::CreateDirectory(folder, true)) return false;
  // The cut at the slash leaves the file's name intact behind it in the same buffer.
  SweepStaleTemporaries(folder, slash + 1);
  char temporary[1100];
  Quorvane::String::Format(temporary, sizeof temporary, "%s.%d.%u.tmp", path, Quorvane::System::GetProcessId(),
                           gTemporaryCounter.fetch_add(1));
  unlink(temporary);  // left behind by a dead process that had our number
  Descriptor file(open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.Get() < 0) return false;
  // Synced before the rename, or a crash could leave the final name on incomplete data.
  bool ok = WriteAll(file.Get(), bytes.data(), bytes.size()) && fsync(file.Get()) == 0;
  // Close stands first so that it runs even after a failed write.
  ok = file.Close() && ok;
  if (ok && rename(temporary, path) == 0) return true;
  unlink(temporary);
  return false;
}

bool RemovePreferenceFile(const char* path) {
  return unlink(ExistingSpelling(path).c_str()) == 0 || errno == ENOENT;
}

}  // namespace ZReg
