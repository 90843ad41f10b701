// The shared HTTP rigs checked with the curl tool as an independent client.
#include <gtest/gtest.h>

#include "support/HttpTestServer.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;

namespace {

// Checks the test servers themselves by running the curl tool against them and comparing its
// output, its exit status and the server's request log. Curl adds the common options, among them a
// 10 s limit and no proxy, and the tests build the rest of the command line. Where curl or nginx
// is missing, the test concerned is skipped or, for NginxRig, depends on Available().
std::string Curl(const std::string& arguments, int* status = nullptr) {
  return RunCommand("curl -s --max-time 10 --noproxy '*' " + arguments, status);
}

}  // namespace

TEST(HttpTestServerRig, KeepAliveChunkedRangesAndLog) {
  if (!HaveTool("curl")) GTEST_SKIP() << "curl tool missing";
  HttpTestServer server;
  server.ServeBody("/plain", "0123456789");
  HttpTestServerRoute chunked;
  chunked.body = std::string(10000, 'c');
  chunked.chunked = true;
  chunked.chunkSize = 333;
  server.Serve("/chunked", chunked);

  // Two URLs on one curl command line share one connection.
  EXPECT_EQ(Curl(server.Url("/plain") + " " + server.Url("/chunked")), "0123456789" + chunked.body);
  EXPECT_EQ(server.ConnectionCount(), 1);
  EXPECT_EQ(Curl("-r 2-4 " + server.Url("/plain")), "234");
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' " + server.Url("/missing")), "404");
  // The body has 10 bytes, so a range starting at 20 cannot be satisfied.
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' -r 20-30 " + server.Url("/plain")), "416");

  auto log = server.Requests();
  // The two plain fetches, the range, the missing path and the 416. This order makes log[2] the
  // range request.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/plain");
  EXPECT_EQ(log[2].Header("range"), "bytes=2-4");
  EXPECT_EQ(Curl("-d hello " + server.Url("/plain?x=1")), "0123456789");
  // Guards the index 5 below, allowing the sixth request up to a second to appear in the log.
  ASSERT_TRUE(server.WaitForRequests(6, 1000));
  EXPECT_EQ(server.Requests()[5].body, "hello");
  EXPECT_EQ(server.Requests()[5].Query(), "x=1");
}

TEST(HttpTestServerRig, FaultsOnDemand) {
  if (!HaveTool("curl")) GTEST_SKIP() << "curl tool missing";
  HttpTestServer server;
  const std::string body(4000, 'b');
  auto serve = [&](const std::string& path, HttpFault fault) {
    HttpTestServerRoute route;
    route.body = body;
    route.fault = fault;
    server.Serve(path, route);
  };
  serve("/truncated", HttpFault::TruncatedBody);
  serve("/reset", HttpFault::ResetMidBody);
  serve("/ignore", HttpFault::IgnoreRange);
  serve("/shifted", HttpFault::ShiftedRange);
  serve("/stall", HttpFault::Stall);
  serve("/wrong", HttpFault::WrongBody);
  int status = 0;
  Curl(server.Url("/truncated"), &status);
  EXPECT_EQ(status, 18);  // partial file
  Curl(server.Url("/reset"), &status);
  // Only some failure is required, as the exact exit code is left open.
  EXPECT_NE(status, 0);
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' -r 0-9 " + server.Url("/ignore")), "200");
  EXPECT_NE(Curl("-D - -o /dev/null -r 0-9 " + server.Url("/shifted")).find("Content-Range: bytes 1-10/4000"),
            std::string::npos);
  const std::string wrong = Curl(server.Url("/wrong"));
  EXPECT_EQ(wrong.size(), body.size());
  EXPECT_NE(wrong, body);
  // Calls curl directly with a 1 s limit, so the stall does not last for Curl's 10 s.
  RunCommand("curl -s --max-time 1 " + server.Url("/stall"), &status);
  EXPECT_EQ(status, 28);  // timed out
  server.Redirect("/loop", "/loop");
  // At the limit curl gives up but still prints the count.
  EXPECT_EQ(Curl("-L --max-redirs 3 -o /dev/null -w '%{num_redirects}' " + server.Url("/loop")), "3");
}

TEST(NginxRig, ServesTheFixtureFolder) {
  TempDir root;
  WriteWholeFile(root / "file.bin", "nginx fixture");
  NginxServer nginx(root.Path());
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();
  EXPECT_EQ(Curl(nginx.Url("/file.bin")), "nginx fixture");
}
