/*
 * Keeps the holders of open files in a list, last used first, and closes from the back to make
 * room for a new one. Holders call Use before they open their file and Closed after closing it
 * themselves.
 */
#include "Downloader/OpenFileBudget.h"

#include <sys/resource.h>

#include <algorithm>

namespace Downloader {

size_t OpenFileBudget::FromProcessLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
  // A quarter of the soft limit, held within 16 and 256: 400 gives 100, 40 gives 16.
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 16, 256);
}

void OpenFileBudget::Use(Holder* holder) {
  if (!open_.empty() && open_.front() == holder) return;
  const auto found = std::find(open_.begin(), open_.end(), holder);
  if (found != open_.end()) {
    open_.splice(open_.begin(), open_, found);
    return;
  }
  while (open_.size() >= limit_) {
    Holder* oldest = open_.back();
    open_.pop_back();
    oldest->CloseForBudget();
  }
  open_.push_front(holder);
}

void OpenFileBudget::Closed(Holder* holder) {
  const auto found = std::find(open_.begin(), open_.end(), holder);
  if (found != open_.end()) open_.erase(found);
}

}  // namespace Downloader
