// The HTTP/1.0 client and its synchronous GET against nginx and against the project's HTTP test
// server with its faults: every failure is clear, and no body is handed out whole that is not.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "Downloader/Conn.h"
#include "Downloader/HttpGetSync.h"
#include "support/HttpTestServer.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"

namespace {

using Downloader::HttpError;
namespace Conn = Quorvane::Net::Conn;

// Each test stands up a server, or a port with none, registers routes with a chosen framing or
// fault, and fetches them through one helper that folds the outputs of the synchronous GET into a
// single value to compare. The fixture keeps the connection layer running around each fetch,
// because the GET runs on top of it, and puts the process-wide HTTP settings back afterwards.
// Outcomes are judged by three things together: the success flag, the error code and whether the
// body is empty. URL splitting is tested alone, without the fixture, since it needs no network.
struct Got {
  // True means that an answer arrived complete, not that it was a 200: a 404 and a 503 also give
  // true, so tests check status beside it.
  bool ok;
  std::string body;
  // Stays at -1 when the call stores no status.
  int32_t status;
  HttpError error;
};

// A null stop means the request cannot be cancelled, and a null hook sends the request unchanged.
Got Get(const std::string& url, const std::atomic<bool>* stop = nullptr, Downloader::HttpRequestHook hook = nullptr) {
  Quorvane::STL::String body;
  int32_t status = -1;
  uint32_t elapsed = 0;
  HttpError error = HttpError::kNone;
  const bool ok = Downloader::HttpGetSync(url.c_str(), &body, stop, &status, &elapsed, hook, &error);
  // The body is copied by pointer and size, because test bodies contain zero bytes and a C string
  // copy would end at the first.
  return {ok, std::string(body.data(), body.size()), status, error};
}

class HttpGet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Conn::Startup());
    // Long enough that only the test which lowers it should meet the time-out.
    Downloader::SetHttpGetTimeout(20000);
  }
  void TearDown() override {
    // The settings go back before the assertion on the stop, so a failed stop cannot leave a short
    // time-out to later tests.
    Downloader::SetHttpGetTimeout(Downloader::kDefaultHttpGetTimeout);
    Downloader::SetHttpGetBodyLimit(Downloader::kDefaultMaxHttpBody);
    ASSERT_TRUE(Conn::Shutdown());
  }
};

// Makes bytes whose order shows: 0, 131, 9 (262 - 253), 140 and so on. 131 and 253 share no
// factor, so the sequence repeats only every 253 bytes, and a block lost or moved by a power of
// two changes the comparison.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 253);
  return bytes;
}

TEST_F(HttpGet, AgainstNginx) {
  // Declared before the server, so the folder is removed only after nginx is gone.
  QuorvaneTest::TempDir root;
  QuorvaneTest::RunCommand("mkdir -p '" + root.Path() + "/folder'");
  const std::string small = "d8:intervali1800e5:peers0:e";
  // One byte under 1 MiB, a body that must still pass the default limit.
  const std::string large = Pattern((1 << 20) - 1);
  QuorvaneTest::WriteWholeFile(root / "announce", small);
  QuorvaneTest::WriteWholeFile(root / "large.bin", large);
  QuorvaneTest::WriteWholeFile(root / "huge.bin", Pattern(3 << 20));
  QuorvaneTest::WriteWholeFile(root / "folder/index.html", "inside");
  QuorvaneTest::NginxServer nginx(root.Path());
  // The skip returns from the test here; TearDown still runs.
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();

  // The query must reach the server without spoiling the path: nginx picks the file by the part
  // before the question mark.
  Got got = Get(nginx.Url("/announce?info_hash=%01%02&port=6881"));
  EXPECT_TRUE(got.ok) << Downloader::HttpErrorText(got.error);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, small);

  got = Get(nginx.Url("/large.bin"));
  EXPECT_TRUE(got.ok) << Downloader::HttpErrorText(got.error);
  EXPECT_EQ(got.body.size(), large.size());
  EXPECT_TRUE(got.body == large);

  got = Get(nginx.Url("/huge.bin"));  // beyond the cap of an announce's reply
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, HttpError::kBodyTooLarge);
  EXPECT_TRUE(got.body.empty());

  got = Get(nginx.Url("/missing"));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.status, 404);
  EXPECT_TRUE(got.body.empty());

  // A folder without its "/" is redirected to it.
  got = Get(nginx.Url("/folder"));
  EXPECT_TRUE(got.ok) << Downloader::HttpErrorText(got.error) << " " << got.status;
  EXPECT_EQ(got.body, "inside");
}

TEST_F(HttpGet, AgainstTheTestServer) {
  QuorvaneTest::HttpTestServer server;
  const std::string body = Pattern(100000);
  server.ServeBody("/plain", body);
  QuorvaneTest::HttpTestServerRoute chunked;
  chunked.body = body;
  chunked.chunked = true;
  // 777 does not divide 100000: 128 full chunks make 99456 bytes and a last one carries 544, so
  // the short final chunk is covered too.
  chunked.chunkSize = 777;
  server.Serve("/chunked", chunked);
  QuorvaneTest::HttpTestServerRoute unsized;
  unsized.body = body;
  // With no length given, only the orderly end of the connection marks the end of the body.
  unsized.noLength = true;
  server.Serve("/unsized", unsized);
  QuorvaneTest::HttpTestServerRoute trickle;
  trickle.body = "slowly";
  trickle.fault = QuorvaneTest::HttpFault::SlowTrickle;
  trickle.trickleDelayMs = 20;
  server.Serve("/trickle", trickle);
  server.Redirect("/hop", server.Url("/plain"), 302);

  Got got = Get(server.Url("/plain"));
  EXPECT_TRUE(got.ok);
  EXPECT_TRUE(got.body == body);
  got = Get(server.Url("/chunked"));
  EXPECT_TRUE(got.ok) << Downloader::HttpErrorText(got.error);
  EXPECT_TRUE(got.body == body);
  got = Get(server.Url("/unsized"));
  EXPECT_TRUE(got.ok) << Downloader::HttpErrorText(got.error);
  EXPECT_TRUE(got.body == body);
  got = Get(server.Url("/trickle"));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.body, "slowly");
  got = Get(server.Url("/hop"));
  EXPECT_TRUE(got.ok);
  EXPECT_TRUE(got.body == body);

  // The request as the server saw it.
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  // The first entry is the fetch of /plain, the first request made above.
  EXPECT_EQ(requests.front().version, "HTTP/1.0");
  EXPECT_EQ(requests.front().Header("Connection"), "Close");
  EXPECT_EQ(requests.front().Header("User-Agent"), "Quorvane Downloader 2.2");
  EXPECT_EQ(requests.front().Header("Host"), "127.0.0.1");
}

TEST_F(HttpGet, FaultsFailClearly) {
  QuorvaneTest::HttpTestServer server;
  const std::string body = Pattern(50000);
  // Each call returns a fresh route, so the changes made to one below do not reach the others.
  auto route = [&](QuorvaneTest::HttpFault fault) {
    QuorvaneTest::HttpTestServerRoute r;
    r.body = body;
    r.fault = fault;
    return r;
  };
  server.Serve("/cut-body", route(QuorvaneTest::HttpFault::TruncatedBody));
  server.Serve("/cut-headers", route(QuorvaneTest::HttpFault::TruncatedHeaders));
  server.Serve("/reset", route(QuorvaneTest::HttpFault::ResetMidBody));
  QuorvaneTest::HttpTestServerRoute resetUnsized = route(QuorvaneTest::HttpFault::ResetMidBody);
  // Without a length there is no shortfall to notice. Only the reset tells a cut body from a
  // finished one, hence a different error from /reset.
  resetUnsized.noLength = true;
  server.Serve("/reset-unsized", resetUnsized);
  // Half of the body goes out unframed after a chunked head: its bytes are no chunk sizes.
  QuorvaneTest::HttpTestServerRoute badChunks = route(QuorvaneTest::HttpFault::ResetMidBody);
  badChunks.chunked = true;
  server.Serve("/bad-chunks", badChunks);
  QuorvaneTest::HttpTestServerRoute error;
  error.status = 503;
  error.body = "busy";
  server.Serve("/error", error);
  QuorvaneTest::HttpTestServerRoute longLine;
  longLine.body = "x";
  // A single header line of 10 MiB, to run into the client's limit on headers.
  longLine.headers.emplace_back("X-Long", std::string(10 << 20, 'L'));
  server.Serve("/long-line", longLine);
  QuorvaneTest::HttpTestServerRoute noLocation;
  noLocation.status = 302;
  server.Serve("/no-location", noLocation);
  server.Redirect("/loop", server.Url("/loop"), 302);
  server.Redirect("/to-https", "https://127.0.0.1/x", 301);

  struct Case {
    const char* path;
    HttpError error;
  };
  const Case cases[] = {
      {"/cut-body", HttpError::kBodyCut},
      {"/cut-headers", HttpError::kHeadersCut},
      {"/reset", HttpError::kBodyCut},
      {"/reset-unsized", HttpError::kConnectionReset},
      {"/bad-chunks", HttpError::kBadChunk},
      {"/long-line", HttpError::kHeadersTooLong},
      {"/no-location", HttpError::kNoRedirect},
      {"/loop", HttpError::kTooManyRedirects},
      {"/to-https", HttpError::kBadRedirect},
  };
  for (const Case& c : cases) {
    const Got got = Get(server.Url(c.path));
    EXPECT_FALSE(got.ok) << c.path;
    EXPECT_EQ(got.error, c.error) << c.path << ": " << Downloader::HttpErrorText(got.error);
    // Bytes received before the failure must not be handed out either.
    EXPECT_TRUE(got.body.empty()) << c.path;
  }
  // Nine cases ask once each and the loop's five followed redirects add five, 14 in all. The
  // redirect to https adds nothing, as it is refused. The check has to come before the fetch of
  // /error, which would raise the count.
  EXPECT_EQ(server.RequestCount(), 9u + 5u);  // the loop asked six times, the first included

  // 4xx and 5xx are answers: the status, no body.
  Got got = Get(server.Url("/error"));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.status, 503);
  EXPECT_TRUE(got.body.empty());
}

TEST_F(HttpGet, StallTimesOutAndStopEnds) {
  QuorvaneTest::HttpTestServer server;
  QuorvaneTest::HttpTestServerRoute stall;
  stall.body = Pattern(10000);
  stall.fault = QuorvaneTest::HttpFault::Stall;
  server.Serve("/stall", stall);
  Downloader::SetHttpGetTimeout(500);
  const auto start = std::chrono::steady_clock::now();
  Got got = Get(server.Url("/stall"));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, HttpError::kTimedOut);
  // Ten milliseconds of slack below the 500 ms time-out allow for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(490));

  // Raised again so that the stop at about 200 ms, not the time-out, is what ends the second
  // fetch.
  Downloader::SetHttpGetTimeout(20000);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.store(true);
  });
  got = Get(server.Url("/stall"), &stop);
  // The thread writes to a local flag, so it must be joined before the test returns.
  stopper.join();
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, HttpError::kStopped);
}

TEST_F(HttpGet, RequestsThatCannotStart) {
  struct Case {
    const char* url;
    HttpError error;
  };
  // Kept in a named string because the table below holds only a pointer into it.
  const std::string longHost = "http://" + std::string(3000, 'h') + "/x";
  // The bad URLs cover other schemes, a line break that would add a header, a space that would
  // split the request line, ports that are zero, above 65535 or not all digits, and an overlong
  // host. The last case parses well but fails in the lookup, since the .invalid domain is reserved
  // never to resolve.
  const Case cases[] = {
      {"https://127.0.0.1/x", HttpError::kBadUrl},
      {"ftp://127.0.0.1/x", HttpError::kBadUrl},
      {"http://127.0.0.1/a\r\nX-Injected: 1", HttpError::kBadUrl},
      {"http://127.0.0.1/a b", HttpError::kBadUrl},
      {"http://127.0.0.1:0/x", HttpError::kBadUrl},
      {"http://127.0.0.1:70000/x", HttpError::kBadUrl},
      {"http://127.0.0.1:80x/x", HttpError::kBadUrl},
      {longHost.c_str(), HttpError::kBadUrl},
      {"http://no-such-host.invalid/x", HttpError::kResolveFailed},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Got got = Get(c.url);
    EXPECT_FALSE(got.ok) << c.url;
    EXPECT_EQ(got.error, c.error) << c.url << ": " << Downloader::HttpErrorText(got.error);
    // Well under the fixture's 20 second time-out, so a case that fails only by waiting it out is
    // caught.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.url;
  }
  // Nothing listens: the connect fails.
  uint16_t port = 0;
  {
    // The inner scope destroys the server before the fetch, leaving a port number that was in use
    // a moment ago.
    QuorvaneTest::HttpTestServer gone;
    port = gone.Port();
  }
  const Got got = Get("http://127.0.0.1:" + std::to_string(port) + "/x");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, HttpError::kConnectFailed);
}

TEST(HttpUrl, Split) {
  Downloader::HttpUrl url;
  ASSERT_TRUE(Downloader::SplitHttpUrl("HTTP://tracker.example:6969/announce?a=1", &url));
  EXPECT_EQ(url.host, "tracker.example");
  EXPECT_EQ(url.port, 6969);
  EXPECT_EQ(url.path, "/announce?a=1");
  // The same object is filled again, so port 80 here also shows that the earlier 6969 does not
  // linger. Backslashes count as slashes.
  ASSERT_TRUE(Downloader::SplitHttpUrl("http:\\\\host", &url));
  EXPECT_EQ(url.host, "host");
  EXPECT_EQ(url.port, 80);
  EXPECT_EQ(url.path, "/");  // a URL without a path asks for "/"
  ASSERT_TRUE(Downloader::SplitHttpUrl("bare.host/p", &url));
  EXPECT_EQ(url.host, "bare.host");
  EXPECT_FALSE(Downloader::SplitHttpUrl("http:///x", &url));
  // A colon must be followed by a port; it does not fall back to 80.
  EXPECT_FALSE(Downloader::SplitHttpUrl("http://h:/x", &url));
}

// The hook sees the request before it goes out and may change it.
TEST_F(HttpGet, RequestHook) {
  QuorvaneTest::HttpTestServer server;
  server.ServeBody("/announce", "ok");
  Got got = Get(server.Url("/announce?ip=TBD"), nullptr, [](Conn::ConnId id, char* request, size_t capacity) {
    Quorvane::Net::Address addresses[2] = {};
    Conn::GetAddresses(id, addresses);
    std::string text(request);
    const size_t at = text.find("ip=TBD");
    // The replacement is three bytes longer than the six it replaces, so the client has to send
    // the length as it stands after the hook.
    if (at != std::string::npos) text.replace(at, 6, "ip=hooked");
    // Written from a separate copy, as snprintf may not read from the buffer it writes, and
    // bounded by the capacity given.
    snprintf(request, capacity, "%s", text.c_str());
  });
  EXPECT_TRUE(got.ok);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/announce?ip=hooked");
}

}  // namespace
