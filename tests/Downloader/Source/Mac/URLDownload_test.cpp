// The URL helper and the file fetch over it, against the project's HTTP test server on loopback:
// GET and HEAD, the calls each callback sees in order, statuses, redirects, callbacks that end a
// transfer, the caps of a fetched file and its replacement in one step.
#include "DownloaderApp/URLDownload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DownloaderApp/URLFileFetch.h"
#include "Platform/RunLoop/RunLoop.h"
#include "URLText.h"
#include "support/HttpTestServer.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::HttpFault;
using QuorvaneTest::HttpTestServer;
using QuorvaneTest::HttpTestServerRoute;
using QuorvaneTest::TempDir;

// Every call the helper made, in order, as a line each.
struct Transcript {
  // Data calls in a row are kept as a single "data" line, so the expected order does not depend on
  // how the network splits the body.
  std::vector<std::string> calls;
  std::string body;
  int finals = 0;
  // Starts at -1 so that a transfer that never ended cannot pass for one that ended with status 0.
  int finalStatus = -1;
  bool offLoop = false;
  bool takeAfterHeaders = true;
  // Counts down with each header, and the header that brings it to 0 is declined: 1 declines the
  // very first, while 1000 is far more than these replies carry.
  int headersToTake = 1000;
  bool cancelOnData = false;
};

// One callback serves three kinds of call, told apart by the arguments: a nonzero done is the end,
// a null pointer with length 0 marks the end of the headers, and the rest is body data. The end
// has to be tested first, before the pointer and length are looked at.
bool OnData(void* userData, const char* bytes, size_t length, int done, int status) {
  auto* t = static_cast<Transcript*>(userData);
  if (!Platform::RunLoop::Main().IsLoopThread()) t->offLoop = true;
  if (done != 0) {
    t->calls.push_back("end " + std::to_string(status));
    ++t->finals;
    t->finalStatus = status;
    return false;
  }
  if (bytes == nullptr && length == 0) {
    t->calls.push_back("headers done");
    return t->takeAfterHeaders;
  }
  if (t->calls.empty() || t->calls.back() != "data") t->calls.push_back("data");
  t->body.append(bytes, length);
  // The bytes are appended before the answer is given, so a cancelled transfer still leaves its
  // first piece in the body.
  return !t->cancelOnData;
}

bool OnHeader(void* userData, const char* name, const char* value) {
  auto* t = static_cast<Transcript*>(userData);
  t->calls.push_back(std::string("header ") + name + ": " + value);
  return --t->headersToTake > 0;
}

// No ticking timer is needed here, since the callbacks that change the conditions run on this very
// loop.
bool RunMainUntil(const std::function<bool()>& done) { return Platform::RunLoop::Main().RunUntil(done, 30000); }

bool Has(const Transcript& t, const std::string& call) {
  for (const std::string& c : t.calls)
    if (c == call) return true;
  return false;
}

// Serves the pages the tests share. The 100000-byte page is large enough that a transfer cancelled
// on its first data ends with a visibly shorter body.
class URLDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpTestServerRoute page;
    page.body = std::string(100000, 'p');
    page.headers = {{"X-Kind", "page"}};
    page.lastModified = "Tue, 15 Nov 1994 12:45:26 GMT";
    server.Serve("/page", page);
    server.Redirect("/moved", "/page");
    HttpTestServerRoute broken;
    broken.status = 500;
    broken.body = "oops";
    server.Serve("/broken", broken);
    server.ServeBody("/with%20space", "spaced");  // the server matches the target as sent
  }

  // Runs one request to its end (or until the server logged it, for HEAD).
  Transcript Fetch(const std::string& path, bool withData, bool withHeaders, Transcript t = Transcript()) {
    // The callbacks write into this function's own parameter, so with a data callback the function
    // must not return before the end call has come.
    EXPECT_TRUE(StartURLDownload(server.Url(path).c_str(), withData ? &OnData : nullptr, withHeaders ? &OnHeader : nullptr, &t));
    if (withData) {
      EXPECT_TRUE(RunMainUntil([&] { return t.finals > 0; }));
    } else {
      // Without a data callback there is no end call to count, so a known header is awaited
      // instead. That needs withHeaders and a path that serves X-Kind; otherwise the wait runs its
      // full 30 seconds and fails.
      EXPECT_TRUE(RunMainUntil([&] { return Has(t, "header X-Kind: page"); }));
    }
    return t;
  }

  HttpTestServer server;
};

TEST_F(URLDownloadTest, AGetDeliversHeadersThenDataThenOneEnd) {
  Transcript t = Fetch("/page", true, true);
  // The shortest complete run has four lines: a header, "headers done", "data" and the end.
  ASSERT_GE(t.calls.size(), 4u);
  EXPECT_TRUE(Has(t, "header X-Kind: page"));
  EXPECT_TRUE(Has(t, "header Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT"));
  // Headers, then the one call after them, then data, then exactly one end.
  const auto done = std::find(t.calls.begin(), t.calls.end(), "headers done");
  // Must be fatal, because the lines below step up to this position and read the entry after it.
  ASSERT_NE(done, t.calls.end());
  for (auto it = t.calls.begin(); it != done; ++it) EXPECT_EQ(it->rfind("header ", 0), 0u) << *it;
  EXPECT_EQ(*(done + 1), "data");
  EXPECT_EQ(t.calls.back(), "end 0");
  EXPECT_EQ(t.finals, 1);
  EXPECT_EQ(t.body, std::string(100000, 'p'));
  EXPECT_FALSE(t.offLoop);
  EXPECT_EQ(server.Requests().back().method, "GET");
}

TEST_F(URLDownloadTest, WithoutADataCallbackItIsAHeadRequest) {
  Transcript t = Fetch("/page", false, true);
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  EXPECT_EQ(server.Requests().back().method, "HEAD");
  EXPECT_TRUE(Has(t, "header Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT"));
  // The built-in callback ends the transfer after the headers: nothing else arrives.
  Platform::RunLoop::Main().RunUntil([] { return false; }, 300);
  // With no data callback of the caller's, neither the call after the headers nor any body may
  // show up, even after the extra 300 milliseconds.
  EXPECT_FALSE(Has(t, "headers done"));
  EXPECT_TRUE(t.body.empty());
}

TEST_F(URLDownloadTest, StatusesAndCallbacksThatEndTheTransfer) {
  struct Case {
    const char* what;
    std::string path;
    bool takeAfterHeaders;
    int headersToTake;
    bool cancelOnData;
    int status;
    bool headersSeen;
    bool dataSeen;
  };
  // A callback that stops the transfer is not a failure: those cases still get their one end call,
  // with status 0. Only the server's own refusals give another status, and then no headers are
  // passed on.
  const Case cases[] = {
      {"404: no headers, status 3", "/missing", true, 1000, false, kURLStatusNotFound, false, false},
      {"500: status 1", "/broken", true, 1000, false, kURLStatusFailure, false, false},
      {"declined after the headers: no data, status 0", "/page", false, 1000, false, kURLStatusSuccess, true, false},
      {"first header declined: status 0", "/page", true, 1, false, kURLStatusSuccess, true, false},
      {"cancelled on the first data", "/page", true, 1000, true, kURLStatusSuccess, true, true},
      {"a redirect is followed", "/moved", true, 1000, false, kURLStatusSuccess, true, true},
      {"an unescaped space is escaped", "/with space", true, 1000, false, kURLStatusSuccess, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transcript setup;
    setup.takeAfterHeaders = c.takeAfterHeaders;
    setup.headersToTake = c.headersToTake;
    setup.cancelOnData = c.cancelOnData;
    Transcript t = Fetch(c.path, true, true, setup);
    EXPECT_EQ(t.finals, 1);
    EXPECT_EQ(t.finalStatus, c.status);
    // A refused request leaves a single line, such as "end 3", so the size test fails and no
    // headers count as seen.
    EXPECT_EQ(t.calls.size() > 1 && t.calls[0].rfind("header ", 0) == 0, c.headersSeen);
    EXPECT_EQ(!t.body.empty(), c.dataSeen);
    if (c.cancelOnData) {
      EXPECT_LT(t.body.size(), 100000u);
    }
  }
  // Relies on the space case being the last in the table, as it looks at the latest request.
  EXPECT_EQ(server.Requests().back().target, "/with%20space");

  // No server at all.
  Transcript t;
  // Starting succeeds although nobody answers; the failed connection is reported through the
  // callback alone, as a single end with status 1.
  ASSERT_TRUE(StartURLDownload("http://127.0.0.1:1/x", &OnData, &OnHeader, &t));
  EXPECT_TRUE(RunMainUntil([&] { return t.finals > 0; }));
  EXPECT_EQ(t.calls, std::vector<std::string>{"end 1"});
}

TEST(URLText, OnlyHttpUrlsWithAHostAreRequested) {
  struct Case {
    const char* url;
    bool valid;
    const char* escaped;
  };
  const Case cases[] = {
      {"http://host/path?q=1#f", true, "http://host/path?q=1#f"},
      {"https://user@host:8080/a b", true, "https://user@host:8080/a%20b"},
      {"http://host/%41\xc3\xa9", true, "http://host/%41%C3%A9"},
      {"http://host/\"<>\\^`{|}", true, "http://host/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"", false, ""},
      {"http://", false, ""},
      {"http:///path", false, ""},
      {"http://:80/", false, ""},
      {"ftp://host/file", false, ""},
      {"host/path", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string escaped;
    EXPECT_EQ(DownloaderAppDetail::EscapeURLText(c.url, &escaped), c.valid);
    if (c.valid) {
      EXPECT_EQ(escaped, c.escaped);
    }
  }
  // Nothing is started for them, and no callback runs.
  Transcript t;
  EXPECT_FALSE(StartURLDownload("ftp://host/file", &OnData, &OnHeader, &t));
  EXPECT_FALSE(StartURLDownload(nullptr, &OnData, &OnHeader, &t));
  // Gives a callback that was queued by mistake the time to run before the transcript is checked.
  Platform::RunLoop::Main().RunUntil([] { return false; }, 100);
  EXPECT_TRUE(t.calls.empty());
}

struct FetchResult {
  int calls = 0;
  // Starts as a real outcome, so only the call count tells whether the fetch has ended.
  URLFileOutcome outcome = URLFileOutcome::kKept;
};

void OnFetched(URLFileOutcome outcome, void* context) {
  auto* r = static_cast<FetchResult*>(context);
  r->outcome = outcome;
  ++r->calls;
}

// Tells a replaced file from one written over: a new file renamed into place has another inode
// number. A missing file gives 0.
ino_t Inode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(URLFileFetch, TheLocalCopyIsReplacedWholeRemovedOnlyFor404OrKept) {
  HttpTestServer server;
  const std::string small(5000, 's');
  server.ServeBody("/small", small);
  // This body and the next lie on either side of the 4096-byte cap: exactly 4096 is still stored,
  // 4097 is not.
  server.ServeBody("/exactly-cap", std::string(4096, 'c'));
  server.ServeBody("/too-big", std::string(4097, 'b'));
  HttpTestServerRoute chunked;
  // A chunked reply states no length beforehand, so the cap can only be noticed while the body
  // arrives: in chunks of 1000, the fifth brings it to 5000, over 4096.
  chunked.body = std::string(9000, 'k');
  chunked.chunked = true;
  chunked.chunkSize = 1000;
  server.Serve("/too-big-chunked", chunked);
  HttpTestServerRoute truncated;
  truncated.body = std::string(3000, 't');
  truncated.fault = HttpFault::TruncatedBody;
  server.Serve("/truncated", truncated);
  HttpTestServerRoute broken;
  broken.status = 503;
  server.Serve("/broken", broken);

  struct Case {
    const char* what;
    std::string path;
    uint32_t cap;
    URLFileOutcome outcome;
    std::string after;  // the local copy afterwards; "-" for none
  };
  const std::string old = "old copy";
  const Case cases[] = {
      {"a reply replaces the copy", "/small", kServerConfigurationCap, URLFileOutcome::kStored, small},
      {"a reply of exactly the cap", "/exactly-cap", 4096, URLFileOutcome::kStored, std::string(4096, 'c')},
      {"a stated length over the cap", "/too-big", 4096, URLFileOutcome::kKept, old},
      {"a chunked body over the cap", "/too-big-chunked", 4096, URLFileOutcome::kKept, old},
      {"a truncated body", "/truncated", kServerConfigurationCap, URLFileOutcome::kKept, old},
      {"a server error", "/broken", kServerConfigurationCap, URLFileOutcome::kKept, old},
      {"404 removes the copy", "/missing", kServerConfigurationCap, URLFileOutcome::kRemoved, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so the old copy is back in place and leftovers can be counted.
    TempDir folder;
    const std::string local = folder / "Downloader.ini";
    QuorvaneTest::WriteWholeFile(local, old);
    const ino_t before = Inode(local);
    FetchResult result;
    ASSERT_TRUE(StartURLFileFetch(server.Url(c.path).c_str(), local.c_str(), c.cap, &OnFetched, &result));
    ASSERT_TRUE(RunMainUntil([&] { return result.calls > 0; }));
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.after == "-") {
      EXPECT_FALSE(std::filesystem::exists(local));
    } else {
      EXPECT_EQ(QuorvaneTest::ReadWholeFile(local), c.after);
      // A stored reply is a new file renamed into place, never the old one written over.
      EXPECT_EQ(Inode(local) != before, c.outcome == URLFileOutcome::kStored);
    }
    // Nothing else is left in the folder.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      (void)entry;
      ++entries;
    }
    // A temporary file left behind would raise the count above the one local copy, or above zero
    // after a 404.
    EXPECT_EQ(entries, c.after == "-" ? 0u : 1u);
  }

  // A folder that does not exist keeps nothing and still ends once.
  FetchResult result;
  // As with a dead server, the start succeeds and the trouble arrives through the callback. A bad
  // address or an empty local path, below, is refused at once by the return value.
  ASSERT_TRUE(StartURLFileFetch(server.Url("/small").c_str(), "/nonexistent-folder-of-the-test/x", 100000,
                                &OnFetched, &result));
  ASSERT_TRUE(RunMainUntil([&] { return result.calls > 0; }));
  EXPECT_EQ(result.outcome, URLFileOutcome::kKept);
  EXPECT_FALSE(StartURLFileFetch("not a url", "/tmp/x", 10, &OnFetched, &result));
  EXPECT_FALSE(StartURLFileFetch(server.Url("/small").c_str(), "", 10, &OnFetched, &result));
}

}  // namespace
