// How many files of one piece store are open at once. A download may list more files than the
// process may hold open: past the budget, the files used least recently close theirs and open
// them again when next used. Like the store, it has no lock: its users call it under the
// session's storage lock.
#pragma once

#include <cstddef>
#include <list>

#include "Quorvane/Sys/Allocator_STL.h"

namespace Downloader {

class OpenFileBudget {
 public:
  // Something that holds an open file and can close it on request, to open it again later.
  class Holder {
   public:
    virtual void CloseForBudget() = 0;

   protected:
    ~Holder() = default;
  };

  explicit OpenFileBudget(size_t limit) : limit_(limit < 1 ? 1 : limit) {}
  // A quarter of the process's soft limit on open files, within 16 and 256: the rest stays
  // for connections and logs, and descriptors stay low enough for the select calls of the
  // local discovery.
  static size_t FromProcessLimit();

  // holder is about to open its file, or has just used it: it is the most recent, and the least
  // recent ones close theirs until the open ones fit the budget.
  void Use(Holder* holder);
  // holder closed its file itself.
  void Closed(Holder* holder);
  size_t OpenCount() const { return open_.size(); }
  size_t Limit() const { return limit_; }

 private:
  size_t limit_;
  std::list<Holder*, Quorvane::Memory::AllocSTL<Holder*>> open_;  // most recent first
};

}  // namespace Downloader
