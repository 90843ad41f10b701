// URL download against real servers on loopback: our HTTP test server (request log, faults on
// demand) and nginx as an independent server. Asynchronous transfers run on the main run loop,
// which these tests drive themselves.
#include <gtest/gtest.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/RunLoop/RunLoop.h"
#include "Quorvane/URL/URL.h"
#include "support/HttpTestServer.h"
#include "support/NginxServer.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;
namespace URL = Quorvane::URL;

namespace {

// Runs URL::Download against loopback servers with a callback object that both supplies the
// request's settings and records the replies. The DownloadTest cases run once per mode, and Fetch
// hides the difference: a synchronous download is over when Download returns, an asynchronous one
// advances only while the test pumps the main run loop. The callbacks are mostly locals, so a test
// has to pump until completion before they go out of scope. Later tests cover what belongs to one
// mode, such as connection reuse, stops from another thread and concurrent starts, and the last
// one repeats the basics against nginx.
constexpr uint32_t kLoopLimitMs = 60000;  // only a hang should reach it

// Records every call it gets, in order, as short texts ("status 200", "data 10", "complete 0").
class RecordingCallback : public URL::DownloadCallback {
 public:
  explicit RecordingCallback(bool synchronousRequest = false) : synchronous(synchronousRequest) {}

  // What the request asks for.
  bool synchronous;
  // False turns a request without a post body into a HEAD; with a post body it is still sent as
  // POST.
  bool wantsBody = true;
  // This and the next two are borrowed pointers: the text must stay alive until the transfer has
  // completed. Null leaves the matching header or body out.
  const char* ifModifiedSince = nullptr;
  const char* postBody = nullptr;
  const char* contentType = nullptr;
  URL::Cookie cookie;
  // Both ends are inclusive and a last of -1 means up to the end. The default value sends no Range
  // header.
  URL::ByteRange range;
  // Limits the time without progress, not the length of the transfer; the trickle test runs longer
  // than this and still finishes.
  uint32_t timeoutMs = 60000;
  // At 0 there is no limit on the whole transfer.
  uint32_t totalTimeoutMs = 0;
  bool refuseData = false;
  bool stopAfterFirstBlock = false;
  // Atomic because a test sets it from another thread while the loop's thread may be reading it in
  // ShouldStop.
  std::atomic<bool> stopNow{false};

  // What came back.
  std::vector<std::string> calls;
  // Holds accepted bytes only; a refused block is recorded in calls but not appended here.
  std::string body;
  std::atomic<bool> completed{false};
  // Stays at -100 until OnComplete runs, so a missing completion cannot pass for kResultFinished,
  // which is 0.
  int32_t result = -100;
  // Counted apart from the completed flag, which would hide a second completion.
  int completions = 0;
  std::thread::id completedOn;

  bool IsSynchronous() override { return synchronous; }
  bool WantsBody() override { return wantsBody; }
  const char* GetIfModifiedSince() override { return ifModifiedSince; }
  const char* GetPostBody() override { return postBody; }
  const char* GetContentType() override { return contentType; }
  URL::Cookie GetCookie() override { return cookie; }
  URL::ByteRange GetByteRange() override { return range; }
  uint32_t GetTimeoutMs() override { return timeoutMs; }
  uint32_t GetTotalTimeoutMs() override { return totalTimeoutMs; }
  // The second condition needs at least one accepted non-empty block, so it has no effect together
  // with refuseData, which keeps the body empty.
  bool ShouldStop() override { return stopNow || (stopAfterFirstBlock && !body.empty()); }

  void OnStatusCode(int32_t status) override { calls.push_back("status " + std::to_string(status)); }
  void OnResponseOk() override { calls.push_back("ok"); }
  void OnLastModified(const char* value) override { calls.push_back(std::string("last-modified ") + value); }
  void OnContentLength(int64_t length) override { calls.push_back("length " + std::to_string(length)); }
  // The call is recorded before the refusal, so GotData is true for a refused block too. The text
  // has no byte count because the number and size of blocks can vary.
  bool OnData(const void* bytes, uint32_t count) override {
    calls.push_back("data");
    if (refuseData) return false;
    body.append(static_cast<const char*>(bytes), count);
    return true;
  }
  void OnComplete(int32_t code) override {
    calls.push_back("complete " + std::to_string(code));
    result = code;
    ++completions;
    completedOn = std::this_thread::get_id();
    // Set last: whoever sees completed as true, on whatever thread, also sees the result, the
    // count and the recorded calls written before it.
    completed = true;
  }

  // Compares whole texts, so "length 1" does not match a recorded "length 10".
  bool Called(const std::string& call) const {
    for (const auto& c : calls)
      if (c == call) return true;
    return false;
  }
  bool GotData() const { return Called("data"); }
};

// Starts the download and, when asynchronous, drives the main loop until it completed.
bool Fetch(const std::string& url, RecordingCallback& callback) {
  // The return value means different things: synchronously whether the download succeeded,
  // asynchronously only whether it was started.
  const bool started = URL::Download(url.c_str(), &callback);
  // A download that was not started gets no OnComplete, so waiting for one would use up the whole
  // loop limit.
  if (started && !callback.synchronous) {
    EXPECT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return callback.completed.load(); }, kLoopLimitMs));
  }
  return started;
}

// The parameter is true for synchronous. Each test and mode gets a new fixture, and with it a new
// server with an empty log.
class DownloadTest : public ::testing::TestWithParam<bool> {
 protected:
  // Every test runs both ways: synchronous on this thread, asynchronous on the main loop.
  HttpTestServer server;
};

// Bool() yields false and true; the generator turns them into readable suffixes, as in
// Modes/DownloadTest.URLTextIsEscapedOnTheWire/Synchronous.
INSTANTIATE_TEST_SUITE_P(Modes, DownloadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) { return mode.param ? "Synchronous" : "Asynchronous"; });

TEST_P(DownloadTest, PlainGetSendsNoOptionalHeadersAndReportsInOrder) {
  HttpTestServerRoute route;
  route.body = "0123456789";
  route.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
  server.Serve("/plain", route);
  RecordingCallback callback(GetParam());
  EXPECT_TRUE(Fetch(server.Url("/plain"), callback));
  EXPECT_EQ(callback.result, URL::kResultFinished);
  EXPECT_EQ(callback.completions, 1);
  // Holds in both modes: a synchronous download calls back on the caller's thread, and the main
  // loop is pumped by this same thread.
  EXPECT_EQ(callback.completedOn, std::this_thread::get_id());
  EXPECT_EQ(callback.body, "0123456789");
  // Six are status, ok, last-modified, length, data and complete. An asynchronous body may come in
  // several blocks, hence "at least". The assertion also guards the indexing below.
  ASSERT_GE(callback.calls.size(), 6u);
  EXPECT_EQ(callback.calls[0], "status 200");
  EXPECT_EQ(callback.calls[1], "ok");
  EXPECT_TRUE(callback.Called("last-modified Wed, 21 Oct 2015 07:28:00 GMT"));
  EXPECT_TRUE(callback.Called("length 10"));
  EXPECT_EQ(callback.calls.back(), "complete 0");

  auto log = server.Requests();
  // Must stop the test on failure, since log[0] is read next.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  // No content encoding either: ranges must stay raw bytes.
  for (const char* header : {"Range", "Cookie", "If-Modified-Since", "Content-type", "Accept-Encoding"})
    EXPECT_FALSE(log[0].HasHeader(header)) << header;
}

TEST_P(DownloadTest, RequestCarriesWhatTheCallbackAsksFor) {
  server.ServeBody("/echo", "reply");
  struct Case {
    const char* name;
    const char* postBody;
    const char* contentType;
    // The first case sets this to false and still expects a POST.
    bool wantsBody;
    URL::ByteRange range;
    URL::Cookie cookie;
    const char* since;
    const char* method;
    const char* body;
    // In this and the next two fields an empty string means that the header is absent.
    const char* typeHeader;
    const char* rangeHeader;
    const char* cookieHeader;
  };
  // The expected POST bodies end in a line break that the request adds, so "abc" arrives as
  // "abc\r\n", and a post without a type is sent as text/html. A cookie with a null value sends no
  // Cookie header.
  const Case cases[] = {
      {"post wins over head", "abc", nullptr, false, {}, {}, nullptr, "POST", "abc\r\n", "text/html", "", ""},
      {"post with type", "k=v", "application/x-www-form-urlencoded", true, {}, {}, nullptr, "POST", "k=v\r\n",
       "application/x-www-form-urlencoded", "", ""},
      {"head", nullptr, nullptr, false, {}, {}, nullptr, "HEAD", "", "", "", ""},
      {"cookie", nullptr, nullptr, true, {}, {"session", "42"}, nullptr, "GET", "", "", "", "session=42"},
      {"cookie without value", nullptr, nullptr, true, {}, {"session", nullptr}, nullptr, "GET", "", "", "", ""},
      {"since", nullptr, nullptr, true, {}, {}, "Tue, 01 Jan 2030 00:00:00 GMT", "GET", "", "", "", ""},
      {"closed range", nullptr, nullptr, true, {1, 3}, {}, nullptr, "GET", "", "", "bytes=1-3", ""},
      {"open range", nullptr, nullptr, true, {0, -1}, {}, nullptr, "GET", "", "", "bytes=0-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the log so that the size check below counts this case's request alone.
    server.ClearRequests();
    RecordingCallback callback(GetParam());
    callback.postBody = c.postBody;
    callback.contentType = c.contentType;
    callback.wantsBody = c.wantsBody;
    callback.range = c.range;
    callback.cookie = c.cookie;
    callback.ifModifiedSince = c.since;
    EXPECT_TRUE(Fetch(server.Url("/echo"), callback));
    EXPECT_EQ(callback.result, URL::kResultFinished);
    auto log = server.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.method);
    EXPECT_EQ(log[0].body, c.body);
    EXPECT_EQ(log[0].Header("Content-type"), c.typeHeader);
    int typeHeaders = 0;
    // Looking up one header value would not reveal a duplicate, so the matching names are counted,
    // in any letter case.
    for (const auto& header : log[0].headers) typeHeaders += strcasecmp(header.first.c_str(), "Content-Type") == 0;
    EXPECT_EQ(typeHeaders, c.postBody ? 1 : 0);  // curl adds none of its own
    EXPECT_EQ(log[0].Header("Range"), c.rangeHeader);
    EXPECT_EQ(log[0].Header("Cookie"), c.cookieHeader);
    // A null on the expected side becomes "", which is what Header gives for a header that was not
    // sent.
    EXPECT_EQ(log[0].Header("If-Modified-Since"), c.since ? c.since : "");
  }
}

TEST_P(DownloadTest, StatusesMapToResultsWithoutResponseOk) {
  const struct {
    int status;
    int32_t result;
  } cases[] = {{304, URL::kResultNotModified}, {400, URL::kResultBadRequest}, {403, URL::kResultForbidden},
               {404, URL::kResultNotFound},    {500, URL::kResultFailed},     {302, URL::kResultFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    HttpTestServerRoute route;
    route.status = c.status;  // a 302 without Location is not followed
    route.body = "error page";
    server.Serve("/status", route);
    RecordingCallback callback(GetParam());
    // Only the synchronous return value reports the failure. Asynchronously Fetch returns true
    // because the transfer did start, so the second operand makes the expectation hold in that
    // mode.
    EXPECT_FALSE(Fetch(server.Url("/status"), callback) && callback.synchronous);
    EXPECT_EQ(callback.result, c.result);
    EXPECT_EQ(callback.completions, 1);
    // Exactly the status and the completion: no "ok", no header values and no part of the error
    // page.
    ASSERT_EQ(callback.calls.size(), 2u);
    EXPECT_EQ(callback.calls[0], "status " + std::to_string(c.status));
    EXPECT_FALSE(callback.GotData());
  }
}

TEST_P(DownloadTest, NotModifiedOnMatchingIfModifiedSince) {
  HttpTestServerRoute route;
  route.body = "cached body";
  route.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
  server.Serve("/cached", route);
  RecordingCallback callback(GetParam());
  callback.ifModifiedSince = "Wed, 21 Oct 2015 07:28:00 GMT";
  // The return value is ignored because it differs by mode; the recorded result does not.
  Fetch(server.Url("/cached"), callback);
  EXPECT_EQ(callback.result, URL::kResultNotModified);
  // Compares the full sequence, so the route's Last-Modified must not be reported for a 304. The 4
  // is kResultNotModified.
  EXPECT_EQ(callback.calls, (std::vector<std::string>{"status 304", "complete 4"}));
}

TEST_P(DownloadTest, EmptyBodyAndChunkedBodyAndAnyCaseContentLength) {
  HttpTestServerRoute empty;
  // The odd spelling checks that the length is found whatever the letter case of the header name.
  empty.headers = {{"content-LENGTH", "0"}};
  server.Serve("/empty", empty);
  RecordingCallback first(GetParam());
  EXPECT_TRUE(Fetch(server.Url("/empty"), first));
  EXPECT_EQ(first.result, URL::kResultFinished);
  EXPECT_TRUE(first.Called("length 0"));
  // Synchronously the body is passed once, also when it is empty.
  if (GetParam()) {
    EXPECT_TRUE(first.GotData());
  }

  HttpTestServerRoute chunked;
  chunked.body = RandomBytes(100000, 7);
  chunked.chunked = true;
  // Does not divide the body evenly: 128 chunks of 777 bytes make 99456, which leaves a short last
  // chunk of 544.
  chunked.chunkSize = 777;
  server.Serve("/chunked", chunked);
  RecordingCallback second(GetParam());
  EXPECT_TRUE(Fetch(server.Url("/chunked"), second));
  EXPECT_EQ(second.result, URL::kResultFinished);
  EXPECT_EQ(second.body, chunked.body);
}

TEST_P(DownloadTest, RangesGetExactlyTheBytesAskedFor) {
  HttpTestServerRoute route;
  route.body = RandomBytes(50000, 3);
  server.Serve("/ranged", route);
  // In order: the first byte alone, 4096 bytes from the middle, the last byte alone, an open tail
  // of 10000 bytes, and a range whose end lies past the body.
  const URL::ByteRange ranges[] = {{0, 0}, {100, 4195}, {49999, 49999}, {40000, -1}, {49000, 60000}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::to_string(r.first) + "-" + std::to_string(r.last));
    RecordingCallback callback(GetParam());
    callback.range = r;
    EXPECT_TRUE(Fetch(server.Url("/ranged"), callback));
    EXPECT_EQ(callback.result, URL::kResultFinished);
    // Works out the last byte the server can send. For 49000-60000 that is 49999, so 1000 bytes
    // are expected; an open range ends there too.
    const size_t last = r.last < 0 || r.last >= 50000 ? 49999 : static_cast<size_t>(r.last);
    EXPECT_EQ(callback.body, route.body.substr(static_cast<size_t>(r.first), last - r.first + 1));
  }
}

TEST_P(DownloadTest, RangeAnsweredWrongStoresNothing) {
  const std::string body = RandomBytes(20000, 5);
  const HttpFault faults[] = {HttpFault::IgnoreRange, HttpFault::ShiftedRange, HttpFault::OversizedRange};
  for (HttpFault fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault));
    HttpTestServerRoute route;
    route.body = body;
    route.fault = fault;
    server.Serve("/wrong", route);
    RecordingCallback callback(GetParam());
    // Lies well inside the 20000 bytes, so a correct answer was possible and the failure comes
    // from the fault alone.
    callback.range = {1000, 5999};
    EXPECT_FALSE(Fetch(server.Url("/wrong"), callback) && callback.synchronous);
    EXPECT_EQ(callback.result, URL::kResultFailed);
    EXPECT_EQ(callback.completions, 1);
    EXPECT_FALSE(callback.GotData());
    // Without "ok" the mismatch was noticed before the response was accepted, so a caller that
    // prepares its storage in OnResponseOk is not misled.
    EXPECT_FALSE(callback.Called("ok"));
  }
}

TEST_P(DownloadTest, RedirectsUpToFiveAndOnlyToHttp) {
  server.ServeBody("/target", "arrived");
  // Builds a chain in which /hopN needs N redirects: /hop2 leads to /hop1 and that to /target. So
  // /hop5 is just within the limit and /hop6 one over it.
  for (int i = 1; i <= 6; ++i)
    server.Redirect("/hop" + std::to_string(i), i == 1 ? "/target" : "/hop" + std::to_string(i - 1));
  server.Redirect("/loop", "/loop");
  server.Redirect("/file", "file:///etc/hostname");
  server.Redirect("/ftp", "ftp://127.0.0.1/x");

  RecordingCallback five(GetParam());
  EXPECT_TRUE(Fetch(server.Url("/hop5"), five));
  EXPECT_EQ(five.result, URL::kResultFinished);
  EXPECT_EQ(five.body, "arrived");
  // The first status reported is that of the final reply; the redirects on the way do not reach
  // the callback.
  EXPECT_EQ(five.calls[0], "status 200");

  for (const char* path : {"/hop6", "/loop", "/file", "/ftp"}) {
    SCOPED_TRACE(path);
    RecordingCallback callback(GetParam());
    EXPECT_FALSE(Fetch(server.Url(path), callback) && callback.synchronous);
    // The same failure is reported with a different code per mode, and the callers of each mode
    // see only their own.
    EXPECT_EQ(callback.result, GetParam() ? URL::kResultURLError : URL::kResultFailed);
    EXPECT_EQ(callback.completions, 1);
    EXPECT_FALSE(callback.GotData());
  }
}

TEST_P(DownloadTest, BrokenTransfersFailWithinTheirIdleTimeOut) {
  const std::string body = RandomBytes(200000, 9);
  // The first two faults break the body off, while a stalled server just stops sending, so there
  // the idle time-out has to end the transfer.
  const HttpFault faults[] = {HttpFault::TruncatedBody, HttpFault::ResetMidBody, HttpFault::Stall};
  for (HttpFault fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault));
    HttpTestServerRoute route;
    route.body = body;
    route.fault = fault;
    server.Serve("/broken", route);
    RecordingCallback callback(GetParam());
    callback.timeoutMs = 1000;
    const auto start = std::chrono::steady_clock::now();
    Fetch(server.Url("/broken"), callback);
    EXPECT_EQ(callback.result, GetParam() ? URL::kResultURLError : URL::kResultFailed);
    EXPECT_EQ(callback.completions, 1);
    // A stall ends after about the idle time-out, not after curl's averaging window.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // Synchronously nothing of a broken body is passed on.
    if (GetParam()) {
      // The synchronous path passes the body on only once it is complete. Asynchronously blocks
      // may already have been delivered, so nothing is claimed for that mode.
      EXPECT_FALSE(callback.GotData());
    }
  }
}

TEST_P(DownloadTest, SlowTrickleThatKeepsMovingIsCutOnlyByATotalTimeOut) {
  HttpTestServerRoute route;
  // One byte per delay: 150 bytes at 20 ms take 3 s, against an idle limit of 2 s. Finishing shows
  // that arriving data restarts the idle time.
  route.body = std::string(150, 't');
  route.fault = HttpFault::SlowTrickle;
  route.trickleDelayMs = 20;  // 3 s in all, longer than the idle time-out
  server.Serve("/trickle", route);
  RecordingCallback callback(GetParam());
  callback.timeoutMs = 2000;
  EXPECT_TRUE(Fetch(server.Url("/trickle"), callback));
  EXPECT_EQ(callback.result, URL::kResultFinished);
  EXPECT_EQ(callback.body, route.body);

  route.trickleDelayMs = 200;  // 30 s in all
  server.Serve("/trickle", route);
  RecordingCallback limited(GetParam());
  limited.timeoutMs = 2000;
  // A byte every 200 ms keeps the 2 s idle limit from being reached, so only this limit can end
  // the transfer before its 30 s are over.
  limited.totalTimeoutMs = 1000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Fetch(server.Url("/trickle"), limited) && limited.synchronous);
  EXPECT_EQ(limited.result, GetParam() ? URL::kResultURLError : URL::kResultFailed);
  EXPECT_EQ(limited.completions, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_P(DownloadTest, UnusableURLsAndHeaderValuesMakeNoRequest) {
  server.ServeBody("/x", "x");
  // An empty text, one without a scheme, two schemes other than HTTP, and two URLs without a host.
  for (const char* url : {"", "no scheme", "ftp://127.0.0.1/x", "file:///etc/hostname", "http://", "http:///x"}) {
    SCOPED_TRACE(url);
    RecordingCallback callback(GetParam());
    EXPECT_FALSE(URL::Download(url, &callback));
    // A rejected request is reported by the return value alone. A caller that waits for OnComplete
    // after false would wait in vain.
    EXPECT_EQ(callback.completions, 0);
  }
  // A header value with a line break would add a header of its own.
  RecordingCallback injected(GetParam());
  injected.ifModifiedSince = "Tue, 01 Jan 2030\r\nX-Injected: 1";
  EXPECT_FALSE(URL::Download(server.Url("/x").c_str(), &injected));
  EXPECT_EQ(injected.completions, 0);
  RecordingCallback badRange(GetParam());
  // The end lies before the start. Only a negative last is read as open, so 5 is not.
  badRange.range = {10, 5};
  EXPECT_FALSE(URL::Download(server.Url("/x").c_str(), &badRange));
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_P(DownloadTest, URLTextIsEscapedOnTheWire) {
  // The route is registered under its escaped path, the form in which the request arrives.
  server.ServeBody("/a%20b/%C3%BC", "escaped");
  RecordingCallback callback(GetParam());
  // The ü is two bytes in UTF-8 and becomes %C3%BC. The existing escape %41 is kept as it is, not
  // escaped again or decoded, while the space behind it becomes %20.
  EXPECT_TRUE(Fetch(server.Url("/a b/ü?q=%41 1"), callback));
  EXPECT_EQ(callback.body, "escaped");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/a%20b/%C3%BC?q=%41%201");
}

TEST(DownloadSynchronous, BodyOverItsCapFailsAndKeepAliveCarriesOver) {
  HttpTestServer server;
  // One byte more than the cap allows.
  server.ServeBody("/huge", std::string(URL::kMaxTextBody + 1, 'h'));
  server.ServeBody("/small", "small");
  RecordingCallback huge(true);
  EXPECT_FALSE(URL::Download(server.Url("/huge").c_str(), &huge));
  EXPECT_EQ(huge.result, URL::kResultFailed);
  EXPECT_FALSE(huge.GotData());

  // Each round is a separate Download call with its own callback, so a shared connection must
  // outlive the single call.
  for (int i = 0; i < 3; ++i) {
    RecordingCallback small(true);
    EXPECT_TRUE(URL::Download(server.Url("/small").c_str(), &small));
    EXPECT_EQ(small.body, "small");
  }
  // The three small ones shared one connection (the cut-off one was not kept).
  EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST(DownloadSynchronous, RefusedBodyAndConnectionRefused) {
  HttpTestServer server;
  server.ServeBody("/x", "x");
  RecordingCallback refusing(true);
  refusing.refuseData = true;
  EXPECT_FALSE(URL::Download(server.Url("/x").c_str(), &refusing));
  // A refusal by the callback has its own code, distinct from a failed transfer.
  EXPECT_EQ(refusing.result, URL::kResultRefused);

  // A port nobody listens on: the test server's, after it stopped.
  std::string closed;
  {
    // Leaving this block destroys the server, while the URL with its port number is kept for the
    // request below.
    HttpTestServer gone;
    closed = gone.Url("/x");
  }
  RecordingCallback unreachable(true);
  EXPECT_FALSE(URL::Download(closed.c_str(), &unreachable));
  EXPECT_EQ(unreachable.result, URL::kResultURLError);
  // No reply came, so there is no status before the completion. The 8 is kResultURLError.
  EXPECT_EQ(unreachable.calls, (std::vector<std::string>{"complete 8"}));
}

TEST(DownloadAsynchronous, RunsOnTheMainLoopOnlyAndReturnsBeforeAnyCallback) {
  HttpTestServer server;
  server.ServeBody("/x", "x");
  RecordingCallback callback;
  // Started from another thread: nothing happens until the main loop runs.
  std::thread starter([&] { EXPECT_TRUE(URL::Download(server.Url("/x").c_str(), &callback)); });
  // Joining first makes it certain that Download has returned, and lets this thread read calls
  // without a race.
  starter.join();
  EXPECT_TRUE(callback.calls.empty());
  // Also from the loop's own thread, Download returns before the first callback.
  RecordingCallback second;
  EXPECT_TRUE(URL::Download(server.Url("/x").c_str(), &second));
  EXPECT_TRUE(second.calls.empty());
  // Waits for both, because the loop still works with the two local callbacks until their
  // completion.
  EXPECT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return callback.completed && second.completed; },
                                                  kLoopLimitMs));
  EXPECT_EQ(callback.result, URL::kResultFinished);
  // The completion comes on the thread that pumps the loop, not on the one that called Download.
  EXPECT_EQ(callback.completedOn, std::this_thread::get_id());
  EXPECT_EQ(second.result, URL::kResultFinished);
}

TEST(DownloadAsynchronous, StopAndRefusalEndTheTransfer) {
  HttpTestServer server;
  HttpTestServerRoute route;
  // 4 MiB in chunks of 64 KiB, so plenty of the body is left when the first block has been
  // handled.
  route.body = RandomBytes(4 << 20, 11);
  route.chunked = true;
  route.chunkSize = 65536;
  server.Serve("/big", route);

  RecordingCallback stopping;
  stopping.stopAfterFirstBlock = true;
  Fetch(server.Url("/big"), stopping);
  EXPECT_EQ(stopping.result, URL::kResultStopped);  // even though the block was accepted
  EXPECT_EQ(stopping.completions, 1);
  EXPECT_LT(stopping.body.size(), route.body.size());

  RecordingCallback refusing;
  refusing.refuseData = true;
  Fetch(server.Url("/big"), refusing);
  EXPECT_EQ(refusing.result, URL::kResultRefused);
  EXPECT_EQ(refusing.completions, 1);
  // Nothing else arrives for the ended transfers.
  Platform::RunLoop::Main().RunUntil([] { return false; }, 200);
  // The predicate above is constantly false, so the loop ran for its full 200 ms and a late second
  // completion would have been counted.
  EXPECT_EQ(stopping.completions, 1);
  EXPECT_EQ(refusing.completions, 1);
  // The loop has let go of the ended transfers as well, not just stopped reporting them.
  EXPECT_EQ(Platform::RunLoop::Main().TransferCount(), 0u);
}

TEST(DownloadAsynchronous, AStopReachesATransferWhoseServerHasGoneSilent) {
  // Nothing arrives to ask ShouldStop on: the transfer must still end soon after the stop, long
  // before its idle time-out, and from the stop asked on another thread.
  HttpTestServer server;
  const HttpFault faults[] = {HttpFault::Silent, HttpFault::Stall};
  for (HttpFault fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault));
    HttpTestServerRoute route;
    route.body = RandomBytes(100000, 12);
    route.fault = fault;
    server.Serve("/quiet", route);
    // Needed in each round: the wait below looks for a count of exactly 1.
    server.ClearRequests();
    RecordingCallback callback;
    callback.timeoutMs = 60000;
    ASSERT_TRUE(URL::Download(server.Url("/quiet").c_str(), &callback));
    auto& loop = Platform::RunLoop::Main();
    // The stop must hit a transfer already under way. Set any earlier, it could take the path
    // without a request that is tested at the end.
    ASSERT_TRUE(loop.RunUntil([&] { return server.RequestCount() == 1; }, kLoopLimitMs));
    // Pumps for 300 ms so that whatever the server does send has been taken in and the transfer is
    // idle when the stop comes.
    loop.RunUntil([] { return false; }, 300);
    EXPECT_FALSE(callback.completed);
    // The thread only sets the flag and is joined at once; it does not touch the loop, which has
    // to notice the flag by itself.
    std::thread([&] { callback.stopNow = true; }).join();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(loop.RunUntil([&] { return callback.completed.load(); }, kLoopLimitMs));
    // Far below the 60 s idle time-out, so the end cannot come from that.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(callback.result, URL::kResultStopped);
    EXPECT_EQ(callback.completions, 1);
    EXPECT_EQ(loop.TransferCount(), 0u);
  }
  // A stop asked before the transfer reached the loop makes no request at all.
  RecordingCallback early;
  early.stopNow = true;
  server.ClearRequests();
  // Starting still succeeds. The stop is reported through OnComplete, so a caller handles early
  // and late stops in the same way.
  ASSERT_TRUE(URL::Download(server.Url("/quiet").c_str(), &early));
  ASSERT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return early.completed.load(); }, kLoopLimitMs));
  EXPECT_EQ(early.result, URL::kResultStopped);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(DownloadAsynchronous, ManyConcurrentTransfersFromManyThreads) {
  HttpTestServer server;
  const std::string body = RandomBytes(300000, 13);
  server.ServeBody("/shared", body);
  constexpr int kThreads = 4, kPerThread = 8;
  // Sized once and not resized afterwards: the transfers keep pointers to the elements, which must
  // not move.
  std::vector<RecordingCallback> callbacks(kThreads * kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread has its own eight slots, thread 2 for example 16 to 23, so the threads need
        // no lock between them.
        RecordingCallback& callback = callbacks[t * kPerThread + i];
        // Overlapping windows of 100000 bytes, each starting 1000 further on; the last is
        // 7000-106999. A mix-up between transfers would show in the bytes.
        callback.range = {i * 1000, i * 1000 + 99999};
        EXPECT_TRUE(URL::Download(server.Url("/shared").c_str(), &callback));
      }
    });
  EXPECT_TRUE(Platform::RunLoop::Main().RunUntil(
      [&] {
        // The starting threads may still be running here. A slot whose download has not begun is
        // not completed either, so the loop waits for it too.
        for (auto& callback : callbacks)
          if (!callback.completed) return false;
        return true;
      },
      kLoopLimitMs));
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    EXPECT_EQ(callbacks[i].result, URL::kResultFinished);
    // The remainder gives back the slot within its thread: element 13 is slot 5 and starts at byte
    // 5000. Comparing inside EXPECT_TRUE keeps the binary bodies out of a failure message.
    EXPECT_TRUE(callbacks[i].body == body.substr((i % kPerThread) * 1000, 100000)) << i;
  }
}

// nginx as an independent server: bodies byte-identical to the files, HEAD, ranges, 304.
TEST(DownloadNginx, ServesFilesByteIdentical) {
  // Declared before nginx and therefore destroyed after it, so the folder outlasts the server that
  // reads from it.
  TempDir root;
  const std::string data = RandomBytes(3 << 20, 17);
  WriteWholeFile(root / "data.bin", data);
  NginxServer nginx(root.Path());
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();
  const std::string url = nginx.Url("/data.bin");

  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
    RecordingCallback whole(synchronous);
    EXPECT_TRUE(Fetch(url, whole));
    EXPECT_EQ(whole.result, URL::kResultFinished);
    EXPECT_TRUE(whole.body == data);
    EXPECT_TRUE(whole.Called("length " + std::to_string(data.size())));

    RecordingCallback head(synchronous);
    head.wantsBody = false;
    EXPECT_TRUE(Fetch(url, head));
    EXPECT_EQ(head.result, URL::kResultFinished);
    EXPECT_TRUE(head.body.empty());
    // A HEAD reply still announces the file's full length, although no body follows.
    EXPECT_TRUE(head.Called("length " + std::to_string(data.size())));

    // The first byte, exactly 1 MiB from an odd offset, and the last ten bytes as an open range.
    const URL::ByteRange ranges[] = {{0, 0}, {12345, 1048576 + 12344}, {static_cast<int64_t>(data.size()) - 10, -1}};
    for (const auto& r : ranges) {
      RecordingCallback ranged(synchronous);
      ranged.range = r;
      EXPECT_TRUE(Fetch(url, ranged));
      EXPECT_EQ(ranged.result, URL::kResultFinished);
      // Resolves an open end to the last index, 3145727 for this file, so the open range gives
      // 3145727 - 3145718 + 1 = 10 bytes.
      const int64_t last = r.last < 0 ? static_cast<int64_t>(data.size()) - 1 : r.last;
      EXPECT_TRUE(ranged.body == data.substr(static_cast<size_t>(r.first), static_cast<size_t>(last - r.first + 1)));
    }

    // nginx's own Last-Modified, handed back, gives 304.
    std::string lastModified;
    // The prefix "last-modified " is 14 characters long; what follows is the header value as nginx
    // sent it.
    for (const auto& call : whole.calls)
      if (call.rfind("last-modified ", 0) == 0) lastModified = call.substr(14);
    ASSERT_FALSE(lastModified.empty());
    RecordingCallback cached(synchronous);
    // Borrows the string's buffer, so lastModified must stay unchanged until this fetch is over.
    cached.ifModifiedSince = lastModified.c_str();
    Fetch(url, cached);
    EXPECT_EQ(cached.result, URL::kResultNotModified);
    EXPECT_FALSE(cached.GotData());

    RecordingCallback missing(synchronous);
    Fetch(nginx.Url("/missing.bin"), missing);
    EXPECT_EQ(missing.result, URL::kResultNotFound);
  }
}

}  // namespace
