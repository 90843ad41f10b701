// Readiness waits over poll(): no limit on descriptor numbers, unlike a fixed descriptor set.
#include <poll.h>
#include <time.h>

#include <cerrno>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Net.h"
#include "Quorvane/Sys/Time.h"

namespace Quorvane::Net {

namespace {

// Number of entries with events, or -1 on failure. A signal does not cut the wait short.
int PollFor(pollfd* entries, size_t count, uint64_t timeoutMicroseconds) {
  const uint64_t start = Time::GetMonotonicMicroseconds();
  for (;;) {
    uint64_t elapsed = Time::GetMonotonicMicroseconds() - start;
    uint64_t left = elapsed >= timeoutMicroseconds ? 0 : timeoutMicroseconds - elapsed;
    timespec wait{static_cast<time_t>(left / 1000000u), static_cast<long>(left % 1000000u) * 1000};
    int ready = ppoll(entries, count, &wait, nullptr);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// What a descriptor set would have said: errors and hang-ups count as readable, errors also as
// writable, and an invalid descriptor fails the whole call.
int ReadinessOf(short events, bool& invalid) {
  if (events & POLLNVAL) invalid = true;
  int bits = 0;
  if (events & (POLLIN | POLLHUP | POLLERR)) bits |= kReadable;
  if (events & (POLLOUT | POLLERR)) bits |= kWritable;
  return bits;
}

size_t ListLength(const int* list) {
  size_t n = 0;
  if (list != nullptr) {
    while (list[n] != -1) ++n;
  }
  return n;
}

void CompactList(int* list, size_t length, const pollfd* entries, short wanted) {
  if (list == nullptr) return;
  size_t kept = 0;
  for (size_t i = 0; i < length; ++i) {
    if (entries[i].revents & wanted) list[kept++] = list[i];
  }
  list[kept] = -1;
}

}  // namespace

bool SelectSockets(const int* handles, int* readiness, int* count, uint64_t timeoutMicroseconds) {
  const size_t n = *count > 0 ? static_cast<size_t>(*count) : 0;
  STL::Vector<pollfd> entries(n);
  for (size_t i = 0; i < n; ++i) entries[i] = {handles[i], POLLIN | POLLOUT, 0};
  int ready = PollFor(entries.data(), n, timeoutMicroseconds);
  bool invalid = false;
  int readyCount = 0;
  for (size_t i = 0; i < n && ready > 0; ++i) {
    readiness[i] = ReadinessOf(entries[i].revents, invalid);
    if (readiness[i] != 0) ++readyCount;
  }
  if (ready <= 0 || invalid) readyCount = 0;
  *count = readyCount;
  return readyCount > 0;
}

bool SelectSocketLists(int* readList, int* writeList, uint64_t timeoutMicroseconds) {
  const size_t readLength = ListLength(readList);
  const size_t writeLength = ListLength(writeList);
  // One entry per list position; a handle named in both lists is simply polled twice.
  STL::Vector<pollfd> entries(readLength + writeLength);
  for (size_t i = 0; i < readLength; ++i) entries[i] = {readList[i], POLLIN, 0};
  for (size_t i = 0; i < writeLength; ++i) entries[readLength + i] = {writeList[i], POLLOUT, 0};
  int ready = PollFor(entries.data(), entries.size(), timeoutMicroseconds);
  bool invalid = false;
  for (const pollfd& entry : entries) ReadinessOf(entry.revents, invalid);
  if (ready <= 0 || invalid) {
    for (pollfd& entry : entries) entry.revents = 0;
    ready = 0;
  }
  CompactList(readList, readLength, entries.data(), POLLIN | POLLHUP | POLLERR);
  CompactList(writeList, writeLength, entries.data() + readLength, POLLOUT | POLLERR);
  return ready > 0;
}

}  // namespace Quorvane::Net
